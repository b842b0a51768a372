#pragma once
// The NFS-e files beside the console: the XML of each authorised note in XMLs/ and its
// printed note in XMLs/PDF/, both named by the note's RPS number. The batch, the
// mailers and the list window find the files by these names, so they are built here
// once. An RPS number is the console's own stamp, digits only; anything else would let
// a stored value steer a path, so it is refused (ValidationError).
#include <QByteArray>
#include <QString>

namespace NFSeFiles {

// installation/XMLs and installation/XMLs/PDF.
QString xmlFolder(const QString& installationFolder);
QString pdfFolder(const QString& installationFolder);

// True for 1 to 20 ASCII digits (the size of nfse_emitidas.numero_rps).
bool isRpsNumber(const QString& numeroRps);
// xmlFolder + numeroRps + "-nfse.xml" and pdfFolder + numeroRps + "-nfse.pdf".
QString xmlPath(const QString& installationFolder, const QString& numeroRps);
QString pdfPath(const QString& installationFolder, const QString& numeroRps);

// The file form of a note's XML: UTF-8 with a byte-order mark, every line ended by
// CR LF, the last one too. Lines end at CR LF, LF or CR in the text.
QByteArray noteFileBytes(const QString& xml);

// A note's file as the mailing may attach it: there and not empty. An empty one was
// left by a write that failed on a full disk and was taken for done; it is written
// again from the stored XML rather than mailed.
bool isWritten(const QString& path);

// Writes the file whole, readable by the user alone (writeUserFile): a reader never
// sees half a file, and a failure (a full disk) leaves the previous file as it was.
// Creates the folder when missing. Throws Error naming the file.
void writeAtomically(const QString& path, const QByteArray& bytes);

} // namespace NFSeFiles
