#pragma once
// Reais as integer cents so amounts add exactly; rounds to the nearest cent, halves away from zero.
#include <QString>

#include <compare>
#include <cstdint>
#include <string_view>

class Money {
public:
    constexpr Money() = default;
    static constexpr Money fromCents(std::int64_t cents) { return Money(cents); }
    static Money fromDouble(double reais);
    // What users type, the Brazilian way: "," is the decimal mark and "." only separates
    // groups of exactly three digits ("1.250" is 1250,00; "1234,5", "-7,50", ",5").
    // Anything else ("12.3.4", "12,3,4", "1234.56", more than a cent) throws
    // ConversionError "'<text>' não é um valor válido". The one parser of every money edit.
    static Money parse(const QString& text);
    // The form statements, database columns and bodies carry: "1234.56", "1234.5600",
    // "-7.5", "12" (a dot, never a comma or grouping). Throws ConversionError.
    static Money fromWire(const QString& text);
    // fromWire of a column's UTF-8 bytes as a row keeps them, without making a QString.
    static Money fromWireUtf8(std::string_view text);

    constexpr std::int64_t cents() const { return m_cents; }
    double toDouble() const { return static_cast<double>(m_cents) / 100.0; }
    // "1234.56": the form bodies and statements take.
    QString wire() const;

    constexpr Money operator+(Money other) const { return Money(m_cents + other.m_cents); }
    constexpr Money operator-(Money other) const { return Money(m_cents - other.m_cents); }
    constexpr Money operator*(std::int64_t factor) const { return Money(m_cents * factor); }
    Money& operator+=(Money other) { m_cents += other.m_cents; return *this; }
    // This amount times numerator / denominator (denominator > 0), rounded to the
    // nearest cent with halves away from zero; exact integer arithmetic throughout.
    Money scaled(std::int64_t numerator, std::int64_t denominator) const;
    constexpr auto operator<=>(const Money&) const = default;

    // The rules of parse and fromWire for a decimal kept with `decimals` places (0 to 4,
    // as quantities and rates are): its value in units of 10^-decimals. Beyond those
    // places only zeros may follow. Throws ConversionError as they do.
    static std::int64_t parseUnits(const QString& text, int decimals);
    static std::int64_t wireUnits(const QString& text, int decimals);
    // The wire form of a value in units of 10^-decimals ("1234.56" for 123456 and 2).
    static QString unitsWire(std::int64_t units, int decimals);

private:
    constexpr explicit Money(std::int64_t cents) : m_cents(cents) {}
    std::int64_t m_cents = 0;
};
