#pragma once
// The text of a PDF as poppler's pdftotext reads it (reading order, one line per
// line of text), for tests that check what a printed note says.
#include "TempDir.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

inline QString pdfText(const QByteArray& pdf)
{
    testsupport::TempDir dir;
    dir.write("note.pdf", pdf.toStdString());
    QProcess tool;
    tool.start(QStringLiteral("pdftotext"), {QStringLiteral("-enc"), QStringLiteral("UTF-8"),
                                             QString::fromStdString(dir.file("note.pdf")), QStringLiteral("-")});
    if (!tool.waitForFinished(30000) || tool.exitCode() != 0) {
        ADD_FAILURE() << "pdftotext failed: " << tool.readAllStandardError().toStdString();
        return {};
    }
    return QString::fromUtf8(tool.readAllStandardOutput());
}

// The non-empty lines of a PDF's text, trimmed.
inline QStringList pdfLines(const QByteArray& pdf)
{
    QStringList lines;
    for (const QString& line : pdfText(pdf).split(u'\n'))
        if (!line.trimmed().isEmpty() && line.trimmed() != QStringLiteral("\f"))
            lines << line.trimmed();
    return lines;
}
