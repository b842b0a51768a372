#pragma once
// The one formatter of the console: money the Brazilian way ("1.234,56") and dates as
// dd/MM/yyyy, independent of the machine's locale, plus the strict parsers for what
// users type into date edits.
#include "core/Money.h"

#include <QDate>
#include <QDateTime>
#include <QString>

namespace BrFormat {

// Decimal comma; thousands dots when grouped. "#,##0.00" is money(m),
// "0.00" money(m, 2, false), "#,####0.0000" money(m, 4).
QString money(Money value, int decimals = 2, bool grouped = true);
// Same rules for a decimal text as the database returns it ("1234.5600"), without
// going through a double; an empty text is "".
QString decimalText(const QString& wire, int decimals = 2, bool grouped = true);

QString date(const QDate& date);  // "dd/MM/yyyy"; an invalid date is ""
QString dateTime(const QDateTime& moment);  // "dd/MM/yyyy hh:mm:ss"; an invalid one is ""
// The same text from a day and a time of day as stored, with no time zone in between.
QString dateTime(const QDate& day, const QTime& time);

// "dd/mm/yyyy" (also d/m/yyyy). Throws ConversionError "'31/02/2026' não é uma data válida".
QDate parseDate(const QString& text);
// True for the text of an unfilled masked date edit ("" or "  /  /    ").
bool isBlankDate(const QString& text);

// Statement forms: "YYYY/MM/DD" (data-access objects), "YYYY,MM,DD" (company list
// date filter), "YYYY-MM-DD" (EFI API).
QString dateSlashes(const QDate& date);
QString dateCommas(const QDate& date);
QString dateIso(const QDate& date);

// Adds months, keeping the day when the target month has it, else its last day.
QDate addMonthsClamped(const QDate& date, int months);

// The characters 0 to 9 of text, in their order; everything else is dropped.
QString digits(const QString& text);
// text without its accents and in lower case, for matching what people or services
// write either way: "NÃO ENCONTRADO" and "nao encontrado" both give "nao encontrado".
QString folded(const QString& text);
// A service's own text as a message shows it: on one line (control characters and line
// breaks as blanks, runs of blanks as one), at most max characters, "…" where it was cut.
QString shownLine(const QString& text, qsizetype max = 200);

// Documents as printed: 14 digits "11.222.333/0001-81", 11 digits "123.456.789-09".
// Only a text of digits and "-", "." and "/" is masked; any other (letters, another
// count of digits) is shown as it was given, never cut down to look like a CPF.
QString cnpjCpf(const QString& text);

// The console's one CNPJ check: "-", "." and "/" are ignored, the rest must be 14
// digits, not all the same, whose two check digits are right.
bool isCnpj(const QString& text);
// The CPF check: "-" and "." ignored, the rest 11 digits, not all the same, whose two
// check digits are right.
bool isCpf(const QString& text);
// Why a company's CNPJ is refused, for the record and for the documents made from it.
QString invalidCnpjMessage(const QString& cnpj);
// Why a note's taker is refused: its document is neither a valid CNPJ nor a valid CPF.
QString invalidCnpjCpfMessage(const QString& document);
// The payer's document as the bank, its slip and the NFS-e carry it: the digits of a
// text made of digits and "-", "." and "/" only (14 go as a CNPJ, 11 as the CPF of an
// older row). A text with anything else, or with no digit, throws
// ValidationError(invalidCnpjMessage): letters are never dropped to make a CPF of a CNPJ.
QString payerDocument(const QString& text);
// "64000-100" for 8 digits; anything else as it was given.
QString cep(const QString& text);

} // namespace BrFormat
