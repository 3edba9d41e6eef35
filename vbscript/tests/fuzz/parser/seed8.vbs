Dim total
total = 100
Class Acc
  Public Sub AddAll(n)
    For i = 1 To n
      Bump
    Next
  End Sub
  Private Sub Bump()
    total = total + 1
  End Sub
End Class
Set a = New Acc
a.AddAll 5
Print total