#pragma once
// The non-modal wait message shown while a long operation runs on the user-interface
// thread: a panel with an animation and a text, laid over a given window (centred in
// it, over its controls) or shown in its own borderless window in the middle of the
// screen. It disables nothing; its own window only swallows the keys it receives.
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <functional>

class QTimer;

// The animation control: frames turn while it plays and it rests on its stop frame.
class WaitAnimation : public QWidget {
    Q_OBJECT
public:
    static constexpr int frameCount = 16;
    explicit WaitAnimation(QWidget* parent = nullptr);
    void start();
    void stop();
    bool isPlaying() const;
    int frame() const { return m_frame; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QTimer* m_timer;
    int m_frame = frameCount - 1;
};

class TFrmAguardar : public QWidget {
    Q_OBJECT
public:
    explicit TFrmAguardar(QWidget* parent = nullptr);
    ~TFrmAguardar() override;

    // The panel may live inside another window while it is shown there; that window
    // may go first, hence a guarded pointer.
    QFrame* PanFundo() const { return m_panFundo; }
    WaitAnimation* AninAguardando() const { return m_aninAguardando; }
    QLabel* LabMsg() const { return m_labMsg; }

    // The window's own place for the panel when it is shown on its own.
    void takePanelBack();
    // The panel width that shows message on one line beside the animation.
    int oneLineWidth(const QString& message);

protected:
    bool event(QEvent* event) override;

private:
    QPointer<QFrame> m_panFundo;
    QPointer<WaitAnimation> m_aninAguardando;
    QPointer<QWidget> m_bevel;
    QPointer<QLabel> m_labMsg;
};

// The overlay window, or nothing.
extern TFrmAguardar* FrmAguardar;

// window may be null: the overlay then shows on its own in the middle of the screen.
void ExibirMsgAguardando(QWidget* window, const QString& message);
// Nothing when no overlay exists.
void FecharMsgAguardando();

// A run's progress on the wait overlay ("<text>: 3 de 10"), closed when this goes;
// nothing at all when not shown (a build without the overlay). The count is shown, and
// the event loop let run, on the first call, on the last item and otherwise at most
// every repaintEveryMs: a run's items come far faster than anyone reads a count, and
// painting the overlay for each cost the run more than the work of most items.
class WaitProgress {
public:
    // Milliseconds of a steady clock; tests give their own.
    using Clock = std::function<qint64()>;
    static constexpr qint64 repaintEveryMs = 100;

    WaitProgress(QWidget* window, QString text, bool shown, Clock clock = {});
    ~WaitProgress();
    WaitProgress(const WaitProgress&) = delete;
    WaitProgress& operator=(const WaitProgress&) = delete;
    void show(int done, int total);

private:
    QPointer<QWidget> m_window;
    QString m_text;
    bool m_shown;
    bool m_open = false;
    Clock m_clock;
    qint64 m_shownAt = 0;  // of the last count shown
};

namespace Aguardando {

constexpr int panelMinWidth = 398;
constexpr int panelHeight = 95;
// Panel width for a message of textWidth pixels in the overlay's font.
int panelWidth(int textWidth);
// The panel grows further, up to oneLineLimit, for a message to stay on one line
// (oneLineWidth: the panel that shows it so); a longer message wraps.
constexpr int oneLineLimit = 640;
int panelWidth(int textWidth, int oneLineWidth);

} // namespace Aguardando
