#include "Style.h"

#include <QApplication>
#include <QStyleFactory>

namespace {

// The file dialog's tool buttons are icons in 22-pixel squares: the text buttons' padding
// left their icons no room. A button under the mouse, with the focus or pressed stays
// a saturated purple with white text; a disabled one is grey: the pale lilac it had was
// what a button just clicked looked like too. An unticked box is drawn white with a dark border, as the
// platform's own would be on this background; drawn on it, it looked disabled.
const char* const amethystSheet = R"(
QWidget { background-color: #f3eff7; color: #2b2238; font-family: "Tahoma", "DejaVu Sans"; font-size: 9pt; }
QMainWindow, QDialog { background-color: #ece6f2; }
QMenuBar { background-color: #5b3f7a; color: #ffffff; }
QMenuBar::item:selected { background-color: #7d5ba6; }
QMenu { background-color: #f7f4fa; border: 1px solid #7d5ba6; }
QMenu::item:selected { background-color: #9b7cc2; color: #ffffff; }
QMenu::item:disabled { color: #a59bb0; }
QTabWidget::pane { border: 1px solid #9b7cc2; background: #f7f4fa; }
QTabBar::tab { background: #d9cde6; border: 1px solid #9b7cc2; padding: 4px 12px; }
QTabBar::tab:selected { background: #7d5ba6; color: #ffffff; }
QPushButton, QToolButton { background-color: #7d5ba6; color: #ffffff; border: 1px solid #5b3f7a;
    border-radius: 3px; padding: 4px 12px; }
QPushButton:hover, QToolButton:hover { background-color: #8a68b4; }
QPushButton:focus, QToolButton:focus { border: 1px solid #2b2238; }
QPushButton:pressed, QToolButton:pressed { background-color: #4a3266; }
QPushButton:disabled, QToolButton:disabled { background-color: #e4e1e8; color: #a29ca9; border-color: #cdc8d3; }
QFileDialog QToolButton { background-color: transparent; border: 1px solid transparent; padding: 1px; }
QFileDialog QToolButton:hover, QFileDialog QToolButton:checked { background-color: #d9cde6; border-color: #9b7cc2; }
QCheckBox::indicator:unchecked { width: 12px; height: 12px; background-color: #ffffff; border: 1px solid #5b3f7a;
    border-radius: 2px; }
QCheckBox::indicator:unchecked:disabled { background-color: #e4dcec; border-color: #b3a5c4; }
QLineEdit, QComboBox, QPlainTextEdit, QDateEdit { background-color: #ffffff; border: 1px solid #9b7cc2;
    border-radius: 2px; padding: 2px; selection-background-color: #9b7cc2; }
QLineEdit:focus, QComboBox:focus { border: 1px solid #5b3f7a; }
QLineEdit:disabled { background-color: #e4dcec; color: #8a7e98; }
QTableView { background-color: #ffffff; alternate-background-color: #f4effa; gridline-color: #d9cde6;
    selection-background-color: #9b7cc2; selection-color: #ffffff; }
QHeaderView::section { background-color: #5b3f7a; color: #ffffff; border: 1px solid #7d5ba6; padding: 3px; }
QGroupBox { border: 1px solid #9b7cc2; border-radius: 3px; margin-top: 10px; }
QGroupBox::title { subcontrol-origin: margin; left: 6px; color: #5b3f7a; }
QLabel { background: transparent; }
QStatusBar { background-color: #d9cde6; }
)";

} // namespace

namespace Style {

QString styleSheet(const QString& name)
{
    return name == QLatin1String(amethystKamri) ? QString::fromUtf8(amethystSheet) : QString();
}

bool apply(QApplication& app, const QString& name)
{
    const QString sheet = styleSheet(name);
    if (sheet.isEmpty())
        return false;
    if (auto* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        app.setStyle(fusion);
    app.setStyleSheet(sheet);
    return true;
}

} // namespace Style
