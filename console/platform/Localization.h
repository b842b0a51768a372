#pragma once
// The console speaks Brazilian Portuguese whatever the machine's locale: Qt's own
// translations (button texts, file, print and calendar dialogs) and the pt_BR locale
// for every date and number Qt formats, with an icon theme for Qt's dialogs.
class QCoreApplication;

namespace Localization {

// Installs the translations on app and makes pt_BR the default locale. Returns
// whether Qt's translation file was found (the console still runs without it, in
// English).
bool applyBrazilianPortuguese(QCoreApplication& app);

} // namespace Localization
