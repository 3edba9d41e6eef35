Response.Write "x"
