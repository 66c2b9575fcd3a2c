// The Listen for Data dialog itself, driven as a user would: its rows and
// sizes, the arrow button, the read-only line edits and what it hands back.
#include "listendialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>

using namespace zelto::nimbulo;

namespace {

// Returns the first child of type W whose text equals the argument exactly, so the trailing space
// in a label such as "Serial Port: " counts. For a line edit the text is its current content: look
// it up by its seeded value before changing it.
template <class W>
W* byText(QWidget* dialog, const QString& text)
{
    for (W* w : dialog->findChildren<W*>())
        if (w->text() == text)
            return w;
    return nullptr;
}

// Runs the dialog on the fields, with `user` acting on it once it shows.
bool runWith(ListenFields& f, std::function<void(QWidget*)> user)
{
    // Queued before the dialog opens because runListenDialog blocks until it closes; the zero
    // timer then fires from the dialog's own event loop. The callback has to close the dialog for
    // the call to return.
    QTimer::singleShot(0, [user] {
        QWidget* dialog = QApplication::activeModalWidget();
        ASSERT_TRUE(dialog);
        user(dialog);
    });
    return runListenDialog(f);
}

} // namespace

TEST(ListenDialog, ArrowButtonShowsTheMoreRowsAndCancelStillHandsBackTheFields)
{
    ListenFields f;
    f.productModels = QStringList{"Default", "Default"};
    f.host = "Any";
    f.udpPort = 2368;
    f.faultPort = 2368;
    // These seeded texts double as search keys for byText below, so each must differ from the
    // other line edits' contents.
    f.multicast = "239.0.0.1";
    f.someIp = "10.23.1.111";
    f.serial = "/dev/ttyUSB0";
    const bool confirmed = runWith(f, [](QWidget* d) {
        EXPECT_EQ(d->size(), QSize(240, 415));
        auto* serialBox = byText<QCheckBox>(d, "Serial Port: ");
        auto* ipv6 = byText<QCheckBox>(d, "IPv6 Domain ");
        ASSERT_TRUE(serialBox && ipv6);
        EXPECT_FALSE(serialBox->isVisible()) << "the more rows start hidden";
        auto* more = d->findChild<QToolButton*>();
        ASSERT_TRUE(more);
        EXPECT_EQ(more->text(), QString::fromUtf8("下拉按钮"));
        EXPECT_EQ(more->arrowType(), Qt::DownArrow);
        more->click();
        EXPECT_EQ(d->size(), QSize(240, 640));
        EXPECT_EQ(more->arrowType(), Qt::UpArrow);
        EXPECT_TRUE(serialBox->isVisible());

        auto* multicastBox = byText<QCheckBox>(d, "Multicast IP: ");
        auto* multicast = byText<QLineEdit>(d, "239.0.0.1");
        auto* serial = byText<QLineEdit>(d, "/dev/ttyUSB0");
        ASSERT_TRUE(multicastBox && multicast && serial);
        EXPECT_TRUE(multicast->isReadOnly()) << "read-only while unticked";
        // setText works on a read-only line edit too, so only the isReadOnly checks prove that the
        // tick unlocks typing.
        multicastBox->setChecked(true);
        EXPECT_FALSE(multicast->isReadOnly());
        multicast->setText("239.1.2.3");
        serialBox->setChecked(true);
        serial->setText("/dev/ttyS9");
        ipv6->setChecked(true);
        auto* host = byText<QLineEdit>(d, "Any");
        ASSERT_TRUE(host);
        host->setText("::1");
        const auto spins = d->findChildren<QSpinBox*>();
        // The spin boxes are told apart only by their position in child order, so the count is
        // checked before indexing.
        ASSERT_EQ(spins.size(), 4);
        EXPECT_EQ(spins[0]->maximum(), 65535);
        EXPECT_EQ(spins[3]->maximum(), 6553500);
        EXPECT_EQ(spins[1]->value(), 9347);
        EXPECT_EQ(spins[3]->value(), 3125000);

        // Folded again before closing, so the checks after the run also show that edits in hidden
        // rows are handed back.
        more->click();
        EXPECT_EQ(d->size(), QSize(240, 415));
        EXPECT_FALSE(serialBox->isVisible());
        byText<QPushButton>(d, "Cancel")->click();
    });
    // Cancel changes only the return value: the edits are in f all the same.
    EXPECT_FALSE(confirmed);
    EXPECT_EQ(f.host, "::1");
    EXPECT_TRUE(f.multicastChecked);
    EXPECT_EQ(f.multicast, "239.1.2.3");
    EXPECT_TRUE(f.serialChecked);
    EXPECT_EQ(f.serial, "/dev/ttyS9");
    EXPECT_TRUE(f.ipv6);
    EXPECT_FALSE(f.someIpChecked);
    EXPECT_EQ(f.udpPort, 2368);

    // Built anew: the more rows are hidden again; OK confirms.
    const bool ok = runWith(f, [](QWidget* d) {
        // f now comes in with multicast, serial and IPv6 ticked, yet the dialog still opens at the
        // small size.
        EXPECT_EQ(d->size(), QSize(240, 415));
        byText<QPushButton>(d, "OK")->click();
    });
    EXPECT_TRUE(ok);
}
