#pragma once
// The console's boleto renderer: the slips drawn by BoletoPdf, printed through the
// preview the window gives and written as one-page A4 PDF files at 300 dpi.
#include "bank/BoletoComponent.h"

#include <functional>

class QPagedPaintDevice;

class QtBoletoRenderer : public BoletoRenderer {
public:
    // Shows the pages (the window's print preview), calling paint with the device to
    // draw them on.
    using Preview = std::function<void(const std::function<void(QPagedPaintDevice&)>& paint)>;

    explicit QtBoletoRenderer(Preview preview) : m_preview(std::move(preview)) {}

    void print(const BoletoBeneficiary& beneficiary, const std::vector<BoletoTitle>& titles,
               const QString& bankLogoFile) override;
    void writePdf(const BoletoBeneficiary& beneficiary, const BoletoTitle& title, const QString& bankLogoFile,
                  const QString& path) override;

private:
    Preview m_preview;
};
