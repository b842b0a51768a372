#pragma once
// Charges of a company whose outcome nobody knows yet: an EFI charge or a bank
// registration still PENDENTE in chamada_externa. The record tab and the company list
// tell the user about them, so that a company the runs skip or block is not a mystery.
// Throws DbError.
#include "connection/DbConnection.h"
#include "core/ResellerScope.h"
#include "outside/OutsideCalls.h"

#include <QString>

namespace PendingCharges {

// One line per unanswered call of the company: the reference, when and from which
// console, and that it is checked with the service before any new charge. Empty when
// there is none.
QString companyNotice(DbConnection& db, qint64 codigo);

// "N empresa(s) com cobrança pendente de conferência: A, B." over the companies the
// scope reaches, every filter of the list aside (a pending charge matters whatever is
// listed); at most a few names, then how many more. Empty when there is none.
QString listNotice(DbConnection& db, const ResellerScope& scope);

// Before the company's CNPJ is changed or the company deleted: what a call for it
// depends on must not change under the call. Returns the company's claim, to be held
// until the change is stored. Throws ValidationError, its text starting with `refused`
// ("A empresa não pode ser excluída agora"), while another console holds the claim (a
// call may be on its way) or while a call of any kind for the company is unsettled
// (naming it).
Claim holdForChange(DbConnection& db, qint64 codigo, const QString& refused);

// Where a run cannot put the company's unanswered calls of that kind to their service
// (it was given none): throws CallBlocked naming the first of them, since no other bill
// may go beside it. Nothing when there is none.
void requireNone(DbConnection& db, CallKind kind, qint64 codigo);

} // namespace PendingCharges
