#pragma once
// Random tokens: session ids, download tokens, keys and temporary names all come from here, drawn from the
// kernel's cryptographic source.
#include <QByteArray>
#include <QString>

namespace tn::random {

// `n` bytes from getrandom(); empty for n <= 0 or when the source fails (never a weaker fallback).
QByteArray bytes(int n);
// `digits` lower-case hexadecimal digits; "" for digits <= 0 or when the source fails.
QString hexToken(int digits);

} // namespace tn::random
