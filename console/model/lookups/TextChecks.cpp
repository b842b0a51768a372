/*
 * Validates and reshapes text fields: e-mail and phone checks, punctuation removal, date
 * reordering, zero padding, a file-lock probe and a surrogate-aware prefix. Each function keeps no
 * state beyond its function-local statics, and only IsValidPhoneNumber writes back to its
 * argument.
 */
#include "lookups/TextChecks.h"

#include <QRegularExpression>
#include <QStringList>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace ModelUtils {

bool IsValidEmail(const QString& Email)
{
    // anchoredPattern: "$" alone would also accept a trailing line break.
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\\.[a-zA-Z]{2,4}")));
    return pattern.match(Email).hasMatch();
}

QString CleanInvalidCharacters(const QString& Text)
{
    static const QString invalid = QStringLiteral("\"!%$#@&\u00A8*().,;:/<>[]{}=+-_\\|");
    QString out;
    out.reserve(Text.size());
    // A character is dropped when it appears anywhere in the set, so letters, digits and spaces
    // always survive.
    for (const QChar c : Text)
        if (!invalid.contains(c))
            out += c;
    return out;
}

bool IsValidPhoneNumber(QString& Number)
{
    if (Number.isEmpty())
        return false;
    Number.remove(u' ');
    // The size test runs first so that Number[2] is in range. For example, "11 98765 4321" becomes
    // "11987654321", which is 11 long with '9' third, and every character must then be a decimal
    // digit.
    if (Number.size() != 11 || Number[2] != u'9')
        return false;
    for (const QChar c : Number)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

QString ConvertDate(const QString& Date)
{
    // Split as a delimited list with "-" as delimiter: blanks also end a part, blanks
    // around a delimiter are skipped, and a double-quoted part keeps what it holds.
    const auto isBlank = [](QChar c) { return c.unicode() >= 1 && c.unicode() <= u' '; };
    QStringList parts;
    qsizetype p = 0;
    const qsizetype n = Date.size();
    while (p < n && isBlank(Date[p]))
        ++p;
    while (p < n) {
        QString part;
        if (Date[p] == u'"') {
            ++p;
            while (p < n) {
                if (Date[p] == u'"') {
                    // Inside quotes, a doubled quote stands for one quote character, and a single
                    // quote closes the part.
                    if (p + 1 < n && Date[p + 1] == u'"') {
                        part += u'"';
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                part += Date[p++];
            }
        } else {
            const qsizetype from = p;
            while (p < n && Date[p].unicode() > u' ' && Date[p] != u'-')
                ++p;
            part = Date.mid(from, p - from);
        }
        parts << part;
        while (p < n && isBlank(Date[p]))
            ++p;
        if (p < n && Date[p] == u'-') {
            // A hyphen at the very end would otherwise leave the loop without the empty part after
            // it. For example, "a-b-" gives a, b and an empty part, which becomes "/b/a".
            if (p + 1 == n)
                parts << QString();
            do
                ++p;
            while (p < n && isBlank(Date[p]));
        }
    }
    // "a-b-c" becomes "c/b/a", and "a b-c" also splits into three parts. Two or four parts, as in
    // "a-b", come back untouched.
    if (parts.size() != 3)
        return Date;
    return parts[2] + u'/' + parts[1] + u'/' + parts[0];
}

QString FormatWithLeftZero(const QString& Number, int aLenght)
{
    QString text = Number;
    text.remove(u',');
    // This only pads and never cuts: ("1,5", 4) gives "0015", and ("12345", 3) gives "12345".
    while (text.size() < aLenght)
        text.prepend(u'0');
    return text;
}

bool IsFileInUse(const QString& FileName)
{
    const int fd = ::open(FileName.toLocal8Bit().constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    // No share modes on this platform: another holder's exclusive lock is the sign.
    const bool inUse = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    // A flock failure other than EWOULDBLOCK also counts as not in use. When the lock was taken,
    // closing the descriptor drops it again.
    return inUse;
}

QString firstCharacters(const QString& text, int count)
{
    qsizetype end = 0;
    for (int n = 0; n < count && end < text.size(); ++n)
        end += (text[end].isHighSurrogate() && end + 1 < text.size() && text[end + 1].isLowSurrogate()) ? 2 : 1;
    return text.left(end);
}

} // namespace ModelUtils
