#pragma once
// The NFS-e windows' service calls, recorded; each call may be given what the service
// would do (store a result in the database, or throw).
#include "NFSeNoteActions.h"

#include <QStringList>

#include <functional>

struct RecordingNFSeActions : NFSeNoteActions {
    void TransmitirNota(int id) override
    {
        calls << QStringLiteral("TransmitirNota(%1)").arg(id);
        if (onTransmit)
            onTransmit(id);
    }
    void CancelarNota(int id, const QString& motivo) override
    {
        calls << QStringLiteral("CancelarNota(%1, \"%2\")").arg(id).arg(motivo);
        if (onCancel)
            onCancel(id);
    }
    void ImprimirNota(const NFSeList::Note& note) override
    {
        calls << QStringLiteral("ImprimirNota(%1, \"%2\", \"%3\")").arg(note.id).arg(note.xml_autorizado, note.situacao);
    }
    void EnviarEmail(const NFSeList::Note& note) override
    {
        calls << QStringLiteral("EnviarEmail(%1, \"%2\")").arg(note.id).arg(note.email);
        if (onMail)
            onMail(note);
    }

    QStringList calls;
    std::function<void(int)> onTransmit;
    std::function<void(int)> onCancel;
    std::function<void(const NFSeList::Note&)> onMail;
};
