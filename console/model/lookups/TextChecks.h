#pragma once
// The text checks and conversions that the person entity and the utilities object
// share, as free functions so neither unit depends on the other.
#include <QString>

namespace ModelUtils {

// The whole text matches ^[a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\.[a-zA-Z]{2,4}$ (case-sensitive).
bool IsValidEmail(const QString& Email);
// The text without any of the 28 characters "!%$#@&¨*().,;:/<>[]{}=+-_\| ; blanks stay.
QString CleanInvalidCharacters(const QString& Text);
// Removes every blank from Number (the caller's text keeps the change, an empty text is
// left alone); true for 11 decimal digits whose third is 9 (area code and mobile number).
bool IsValidPhoneNumber(QString& Number);
// "YYYY-MM-DD" becomes "DD/MM/YYYY"; a text that is not three parts joined by hyphens
// (blanks also separate, a double-quoted part stays whole) comes back unchanged.
QString ConvertDate(const QString& Date);
// Number without commas, with zeros in front up to aLenght characters.
QString FormatWithLeftZero(const QString& Number, int aLenght);
// True when another process holds an exclusive lock on the file; a missing or
// unreadable file is not in use.
bool IsFileInUse(const QString& FileName);

// The first count characters of text: a character outside the BMP (two UTF-16 units)
// counts once and is never cut in half, so the result is always valid UTF-8.
QString firstCharacters(const QString& text, int count);

} // namespace ModelUtils
