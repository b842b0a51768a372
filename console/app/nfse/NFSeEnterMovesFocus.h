#pragma once
// Enter in an edit of the window moves the focus to the next control, as Tab does: the
// NFS-e editors are filled from the keyboard. Edits inside a grid (cell editors) and
// an open pick list keep their own Enter.
#include <QObject>

class QWidget;

class EnterMovesFocus : public QObject {
public:
    // Watches every edit that window has now; the window owns the filter.
    static void install(QWidget& window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using QObject::QObject;
};
