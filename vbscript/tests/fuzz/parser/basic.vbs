Dim a(2): a(0) = 1 & "x": If a(0) = "1x" Then Response.Write a(0)
