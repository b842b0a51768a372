#pragma once
// TQrCode builds the BR Code of a Pix charge (the EMV merchant-presented payload with
// its CRC-16) and its QR picture, drawn locally or fetched from the chart web service.
// Field lengths, the CRC and the pictures cover exactly the payload's UTF-8 bytes.
// Throws pix::Error for an amount of 0 or below and for a field value of 100 bytes or more.
#include "Currency.h"
#include "PixExport.h"
#include "PixGraphics.h"

#include <memory>
#include <string>

namespace pix {

enum class TQrImage_ErrCorrLevel { L, M, Q, H };
// "L", "M", "Q", "H"
PIX_API const char* QrImgCorrStr(TQrImage_ErrCorrLevel level);

class PIX_API TQrCode {
public:
    TQrCode();
    ~TQrCode();

    bool QrCodeFromAPI() const { return m_qrCodeFromAPI; }
    void SetQrCodeFromAPI(bool value) { m_qrCodeFromAPI = value; }
    void SetPixKey(const std::string& value) { m_pixKey = value; }
    void SetDescription(const std::string& value) { m_description = value; }
    void SetMerchantName(const std::string& value) { m_merchantName = value; }
    void SetMerchantCity(const std::string& value) { m_merchantCity = value; }
    void SetTxId(const std::string& value) { m_txId = value; }
    // Throws "Valor inválido para PIX." for 0 or below; the previous amount stays.
    void SetAmount(Currency value);
    void SetUniquePayment(bool value) { m_uniquePayment = value; }
    void SetLocation(const std::string& value) { m_location = value; }
    // A ready payload (e.g. the provider's) that PayLoad and the pictures give while not empty.
    void SetPayLoad(const std::string& value) { m_payload = value; }

    // The written payload when one was written, else the one built from the fields, so
    // the copy-and-paste text and the picture always agree.
    std::string PayLoad() const;
    // PNG of the payload from the chart web service; an empty picture when no answer came.
    std::unique_ptr<TPngImage> QrCode() const;
    // The payload's QR symbol, one pixel per module, quiet zone included.
    std::unique_ptr<TBitmap> QrCodeBitmap() const;

private:
    std::string builtPayLoad() const;

    bool m_qrCodeFromAPI = false;
    std::string m_pixKey, m_description, m_merchantName, m_merchantCity, m_txId;
    Currency m_amount;
    bool m_uniquePayment = false;
    std::string m_location, m_payload;
};

} // namespace pix
