#pragma once
// Reais as integer cents so amounts add exactly; rounds to the nearest cent, halves away from zero.
#include <QString>

#include <compare>
#include <cstdint>

class Money {
public:
    constexpr Money() = default;
    static constexpr Money fromCents(std::int64_t cents) { return Money(cents); }
    static Money fromDouble(double reais);
    // "1.234,56", "1234,56", "1234.56", "-7,5", "12": Brazilian or wire form. A text with
    // both separators takes the last as the decimal one. Throws ConversionError.
    static Money parse(const QString& text);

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

private:
    constexpr explicit Money(std::int64_t cents) : m_cents(cents) {}
    std::int64_t m_cents = 0;
};
