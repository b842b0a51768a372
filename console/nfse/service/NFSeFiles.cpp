/*
 * Builds the paths of each note's XML and PDF under the installation folder and writes those
 * files. xmlPath and pdfPath pass the number through checkedRps before it joins a path, so a
 * refused number throws before any path exists. noteFileBytes gives the bytes that writeAtomically
 * stores, and isWritten tells whether a stored file may be used.
 */
#include "NFSeFiles.h"

#include "core/Errors.h"
#include "core/UserFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace NFSeFiles {

namespace {

QString checkedRps(const QString& numeroRps)
{
    // The message quotes at most 40 characters of the refused value, so a long stored value cannot
    // flood the error text.
    if (!isRpsNumber(numeroRps))
        throw ValidationError(QStringLiteral("Número do RPS inválido para nome de arquivo: \"%1\".").arg(numeroRps.left(40)));
    return numeroRps;
}

} // namespace

QString xmlFolder(const QString& installationFolder)
{
    return QDir(installationFolder).filePath(QStringLiteral("XMLs"));
}

QString pdfFolder(const QString& installationFolder)
{
    return QDir(xmlFolder(installationFolder)).filePath(QStringLiteral("PDF"));
}

bool isRpsNumber(const QString& numeroRps)
{
    // "00123" passes; "12a" or "../1" stops at the first character outside '0'..'9', so digits of
    // other scripts are refused too.
    if (numeroRps.isEmpty() || numeroRps.size() > 20)
        return false;
    for (const QChar c : numeroRps)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

QString xmlPath(const QString& installationFolder, const QString& numeroRps)
{
    return QDir(xmlFolder(installationFolder)).filePath(checkedRps(numeroRps) + QStringLiteral("-nfse.xml"));
}

QString pdfPath(const QString& installationFolder, const QString& numeroRps)
{
    return QDir(pdfFolder(installationFolder)).filePath(checkedRps(numeroRps) + QStringLiteral("-nfse.pdf"));
}

QByteArray noteFileBytes(const QString& xml)
{
    QString text = xml;
    // CR LF is replaced before lone CR; in the other order "a\r\nb" would become "a\n\nb", with an
    // extra blank line.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList lines = text.split(QLatin1Char('\n'));
    // A text that ends with a line break has no further line after it.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    // "a\nb\n" splits into "a", "b", "" and loses the last empty entry, giving BOM + "a\r\nb\r\n";
    // an empty text gives the BOM alone.
    QByteArray bytes("\xEF\xBB\xBF");
    for (const QString& line : lines) {
        bytes += line.toUtf8();
        bytes += "\r\n";
    }
    return bytes;
}

bool isWritten(const QString& path)
{
    const QFileInfo file(path);
    // A missing path or a folder gives false.
    return file.isFile() && file.size() > 0;
}

void writeAtomically(const QString& path, const QByteArray& bytes)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        throw Error(QStringLiteral("Não foi possível criar a pasta %1.").arg(QDir::toNativeSeparators(folder)));
    // Notes carry customer data: only the console's user reads them.
    writeUserFile(path, bytes, 0600);
}

} // namespace NFSeFiles
