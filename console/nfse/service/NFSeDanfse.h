#pragma once
// The printed NFS-e (DANFSe), drawn by the console itself with QPainter: the city's
// header with its logo, the note's numbers, provider and customer, the description,
// the service codes and the values, and further information. Every text wraps inside
// its box, and a box whose text would not fit shrinks its font: nothing is clipped.
// Text is drawn without ligatures, so a PDF reader finds whole words.
//
// The same layout goes to a PDF file, to the print preview and to a printer.
#include "NFSeComponent.h"

#include <QString>

#include <memory>

class DialogService;
class LogoCache;
class QPagedPaintDevice;

class TDANFSe {
public:
    TDANFSe();

    QString Prefeitura;      // city name in the header ("TERESINA")
    QString Logo;            // city logo file; a missing file prints no logo
    QString PrestadorLogo;   // issuer logo file
    bool Cancelada = false;  // the cancelled stamp across the note
    bool Producao = true;    // false: the homologation banner (no fiscal value)
    // The provider's data where the note carries none (a note read from the RPS).
    TEmitente Emitente;

    // Draws the note on the device, on as many pages as its texts need. Throws Error
    // when the device cannot be painted on.
    void paint(QPagedPaintDevice& device, const TNFSe& note) const;
    // Writes the note's PDF (A4) to path through a temporary file. Throws Error.
    void ImprimirPDF(const TNFSe& note, const QString& path) const;
    // The print preview, from which the user prints.
    void Imprimir(const TNFSe& note, DialogService& dialogs) const;

private:
    // The logos as drawn, shared by copies of this component (a batch hands a copy to
    // its PDF thread for each note).
    std::shared_ptr<LogoCache> m_logos;
};
