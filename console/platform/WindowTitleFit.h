#pragma once
// Widens each top-level window, as it is shown, until its title fits in the title bar:
// the window manager cuts a title that does not fit out of its middle, as it did with
// "Configurações de Certificado" and "Cancelamento". Windows that draw no title bar,
// and windows already wide enough, are left as they are; none grows past the screen.
#include <QObject>
#include <QString>

class WindowTitleFit : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Watches every window of the application from now on (the filter is the
    // application's child).
    static void install();
    // The width a window needs for the title as the platform shows it: followed by the
    // application's display name, and with room for the title bar's icon and buttons.
    static int widthFor(const QString& windowTitle);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
