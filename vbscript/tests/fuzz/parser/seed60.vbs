Dim a(2), b
a(0) = 1
b = a
b(0) = 2
Print a(0), b(0)