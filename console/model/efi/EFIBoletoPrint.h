#pragma once
// The PDF of the charge the shared entity holds. print hands its link to the desktop
// (https links only); savePDF downloads it into the file "teste" of the PDF folder
// (an installation setting), replacing that file only once the whole PDF arrived.
#include "core/DocumentOpener.h"
#include "settings/InstallationSettings.h"
#include "entities/EFIBoleto.h"
#include "efi/EFIBoletoInterfaces.h"

#include "common/HttpClient.h"

#include <memory>

class TModelEFIBoletoPrint : public IEFIBoletoPrint {
public:
    // Works on Entity, which must outlive the object. A null opener means the
    // application's when the PDF is opened.
    TModelEFIBoletoPrint(TEFIBoleto& Entity, EfiSettings efi, common::HttpSettings http,
                         DocumentOpener* opener = nullptr);
    static std::shared_ptr<IEFIBoletoPrint> New(TEFIBoleto& Entity, const InstallationSettings& settings,
                                                DocumentOpener* opener = nullptr);

    IEFIBoletoPrint& savePDF() override;
    IEFIBoletoPrint& print() override;

    // The file savePDF writes.
    QString pdfFile() const;

private:
    TEFIBoleto& FEntity;
    EfiSettings m_efi;
    common::HttpSettings m_http;
    DocumentOpener* m_opener;
};
