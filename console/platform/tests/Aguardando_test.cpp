#include "Aguardando.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QScreen>

#include <gtest/gtest.h>

#include <memory>

namespace {

class WaitOverlayTest : public ::testing::Test {
protected:
    void TearDown() override { FecharMsgAguardando(); }

    static std::unique_ptr<QWidget> window(int width, int height)
    {
        auto w = std::make_unique<QWidget>();
        w->resize(width, height);
        w->show();
        return w;
    }
};

TEST_F(WaitOverlayTest, PanelWidthGrowsWithTheMessageBeyondItsMinimum)
{
    struct Case {
        int textWidth, panel;
    };
    const std::vector<Case> cases = {{0, 398}, {499, 398}, {500, 398}, {501, 399}, {900, 665}, {901, 666}};
    for (const auto& c : cases)
        EXPECT_EQ(Aguardando::panelWidth(c.textWidth), c.panel) << "text width " << c.textWidth;
}

TEST_F(WaitOverlayTest, LaysThePanelCentredOverTheGivenWindow)
{
    struct Case {
        int width, height;
        QPoint at;
    };
    // Integer halves toward zero, no clamping for windows smaller than the panel.
    const std::vector<Case> cases = {{800, 600, {201, 252}}, {801, 601, {201, 253}}, {200, 50, {-99, -22}}};
    // A child widget as the holder: its outer size is exactly the size given (a
    // top-level window's frame depends on the platform).
    auto top = window(1000, 800);
    for (const auto& c : cases) {
        auto holder = std::make_unique<QWidget>(top.get());
        holder->setGeometry(0, 0, c.width, c.height);
        holder->show();
        ExibirMsgAguardando(holder.get(), QStringLiteral("Transmitindo notas"));
        ASSERT_NE(FrmAguardar, nullptr);
        QFrame* panel = FrmAguardar->PanFundo();
        EXPECT_EQ(panel->parentWidget(), holder.get());
        EXPECT_EQ(panel->geometry(), QRect(c.at, QSize(398, 95))) << c.width << "x" << c.height;
        EXPECT_TRUE(panel->isVisible());
        EXPECT_FALSE(FrmAguardar->isVisible());
        EXPECT_EQ(FrmAguardar->LabMsg()->text(), "Transmitindo notas");
        EXPECT_TRUE(FrmAguardar->AninAguardando()->isPlaying());
        FecharMsgAguardando();
        EXPECT_EQ(FrmAguardar, nullptr);
        EXPECT_EQ(holder->findChild<QFrame*>(QStringLiteral("PanFundo")), nullptr) << "the panel left the window";
    }
}

TEST_F(WaitOverlayTest, ShowsItsOwnWindowInTheMiddleOfTheScreenWithoutAWindow)
{
    ExibirMsgAguardando(nullptr, QStringLiteral("Aguarde"));
    ASSERT_NE(FrmAguardar, nullptr);
    EXPECT_TRUE(FrmAguardar->isVisible());
    EXPECT_EQ(FrmAguardar->PanFundo()->parentWidget(), FrmAguardar);
    EXPECT_EQ(FrmAguardar->PanFundo()->geometry(), QRect(8, 8, 398, 95));
    EXPECT_EQ(FrmAguardar->frameGeometry().center(), FrmAguardar->screen()->availableGeometry().center());

    // A second call changes the message of the same overlay.
    TFrmAguardar* first = FrmAguardar;
    ExibirMsgAguardando(nullptr, QStringLiteral("Quase pronto"));
    EXPECT_EQ(FrmAguardar, first);
    EXPECT_EQ(FrmAguardar->LabMsg()->text(), "Quase pronto");

    FecharMsgAguardando();
    EXPECT_EQ(FrmAguardar, nullptr);
    FecharMsgAguardando();  // nothing left to close
    EXPECT_EQ(FrmAguardar, nullptr);
}

TEST_F(WaitOverlayTest, SurvivesTheHoldingWindowGoingFirst)
{
    // The holder takes the panel with it; neither closing nor showing again may touch
    // the freed panel.
    auto holder = window(600, 400);
    ExibirMsgAguardando(holder.get(), QStringLiteral("Aguarde"));
    holder.reset();
    ExibirMsgAguardando(nullptr, QStringLiteral("De novo"));
    ASSERT_NE(FrmAguardar, nullptr);
    EXPECT_EQ(FrmAguardar->LabMsg()->text(), "De novo");
    FecharMsgAguardando();

    auto other = window(600, 400);
    ExibirMsgAguardando(other.get(), QStringLiteral("Aguarde"));
    other.reset();
    FecharMsgAguardando();
    EXPECT_EQ(FrmAguardar, nullptr);
}

} // namespace
