#pragma once
// Enter moves the focus to the next control like Tab in the one-line edits of a
// window, as the console's windows have always behaved. An edit whose Enter does
// something of its own carries the property ownsEnterKey (true) and is left alone.
#include <QObject>
#include <QPointer>

class QWidget;

class EnterAsTab : public QObject {
public:
    // Watches the edits of window (installed on the application, removed with this).
    explicit EnterAsTab(QWidget* window);
    ~EnterAsTab() override;

    static constexpr const char* ownsEnterKey = "ownsEnterKey";

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> m_window;
};
