#pragma once
// Files the console writes for the user (the bank's return file, the notes' XML, the
// boletos' PDFs): whole, or an Error whose text names the file and why, with the
// previous file left as it was (common::writeWholeFile). Qt's QSaveFile is not used
// for them: its commit() reports success for a small file whose last flush failed on
// a full disk, and the file is then empty.
#include "core/Errors.h"

#include "common/WholeFile.h"

#include <QByteArray>
#include <QString>

#include <string_view>

// mode: the file's permissions, less the umask (0600 for files only the user may read).
inline void writeUserFile(const QString& path, const QByteArray& bytes, unsigned mode = 0666)
{
    withConsoleErrors([&] {
        common::writeWholeFile(path.toStdString(), std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                               mode);
    });
}
