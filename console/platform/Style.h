#pragma once
// The console's visual style "Amethyst Kamri": our own Qt style sheet in violet and
// light grey tones on the Fusion style.
#include <QString>

class QApplication;

namespace Style {

inline constexpr const char* amethystKamri = "Amethyst Kamri";

QString styleSheet(const QString& name);  // empty for an unknown style
// Applies the named style; an unknown style or platform leaves the default look.
bool apply(QApplication& app, const QString& name);

} // namespace Style
