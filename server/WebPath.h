#pragma once
// The rule that keeps requests inside the web root: a request path is percent-decoded once and refused when
// it could climb out or hide a name.
#include <QByteArray>
#include <QByteArrayView>

namespace tn::server {

// "%" and two hexadecimal digits become their byte, once; "+" stays "+" in a path; a "%" without two
// hexadecimal digits stays as it is.
QByteArray percentDecoded(QByteArrayView text);

// A decoded path may name a file of the web root: no NUL, no "\" and no ".." segment.
bool isSafeWebPath(QByteArrayView path);

} // namespace tn::server
