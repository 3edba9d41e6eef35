Print 7 / 2, 7 \ 2, 7 Mod 3, -7 \ 2, -7 Mod 3, 7.5 \ 2, 8.5 Mod 3
Print 2 ^ 10, 2 ^ -1, -2 ^ 2, TypeName(4 / 2)
Print 2.5 \ 1, 3.5 \ 1