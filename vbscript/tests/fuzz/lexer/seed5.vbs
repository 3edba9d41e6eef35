Class Noisy
  Public Id
  Private Sub Class_Terminate()
    Print "bye " & Id
  End Sub
End Class
Set a = New Noisy
a.Id = 1
Set b = a
Set a = Nothing
Print "still here"
Set b = Nothing
Print "after"
Set c = New Noisy
c.Id = 2