#pragma once
// The record navigator over a data set (DBNavigator): a titled group of five buttons,
// first, prior, next, last and refresh (nbFirst ... nbRefresh), that says which one was
// clicked; the window moves its data set.
#include <QGroupBox>

class RecordNavigator : public QGroupBox {
    Q_OBJECT
public:
    enum Button { First = 0, Prior, Next, Last, Refresh };
    RecordNavigator(const QString& title, QWidget* parent);

signals:
    void clicked(int button);
};
