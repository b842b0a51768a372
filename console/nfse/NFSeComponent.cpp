/*
 * Keeps TNotasFiscais's notes in a vector. New appends a default note and returns it, and Items
 * reaches one by index with bounds checking.
 */
#include "NFSeComponent.h"

#include <stdexcept>

struct TACBrNFSeX::Session {};

TNFSe& TNotasFiscais::New()
{
    return m_notes.emplace_back();
}

TNFSe& TNotasFiscais::Items(int index)
{
    // at throws std::out_of_range for an index past the end, and a negative index cast to size_t
    // is past the end too.
    return m_notes.at(static_cast<size_t>(index));
}

const TNFSe& TNotasFiscais::Items(int index) const
{
    return m_notes.at(static_cast<size_t>(index));
}

bool TNotasFiscais::LoadFromString(const QString&)
{
    throw NFSeError(QStringLiteral("não implementado"));
}

TACBrNFSeX::TACBrNFSeX() = default;
TACBrNFSeX::~TACBrNFSeX() = default;

void TACBrNFSeX::CarregarCertificado()
{
    throw NFSeError(QStringLiteral("não implementado"));
}

void TACBrNFSeX::Emitir(const QString&, SendMode, bool)
{
    throw NFSeError(QStringLiteral("não implementado"));
}

void TACBrNFSeX::CancelarNFSe(const TInfCancelamento&)
{
    throw NFSeError(QStringLiteral("não implementado"));
}

TACBrNFSeX::Session& TACBrNFSeX::session()
{
    throw NFSeError(QStringLiteral("não implementado"));
}
