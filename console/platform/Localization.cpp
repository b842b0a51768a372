#include "Localization.h"

#include <QCoreApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace Localization {

bool applyBrazilianPortuguese(QCoreApplication& app)
{
    const QLocale brazil(QLocale::Portuguese, QLocale::Brazil);
    QLocale::setDefault(brazil);
    // Owned by the application, so the texts stay for the program's whole run.
    auto* translator = new QTranslator(&app);
    const bool loaded =
        translator->load(brazil, QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    if (loaded)
        QCoreApplication::installTranslator(translator);
    else
        qWarning("Qt's pt_BR translations (qtbase_pt_BR.qm) not found; Qt's dialogs stay in English");
    // Without a desktop session Qt picks no icon theme, and its file dialog then
    // shows no icons at all.
    if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor"))
        QIcon::setThemeName(QStringLiteral("Adwaita"));
    return loaded;
}

} // namespace Localization
