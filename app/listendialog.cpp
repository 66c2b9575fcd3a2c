/*
 * Builds the listen dialog in code, runs it and copies its widgets' state back into the caller's
 * fields. Small lambdas create a widget, size it and append it to one vertical layout, so the
 * order of the calls is the order on the screen. The lower inputs are collected in a list that a
 * toggle button shows or hides together, with the window's fixed height switched to match.
 */
#include "listendialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

namespace zelto::nimbulo {

namespace {

constexpr int kFieldWidth = 215;
constexpr int kFieldHeight = 25;

// Read at each call, so the style sheets take the palette in force when the dialog is built;
// name() gives the colour as #rrggbb.
QString windowColour()
{
    return QApplication::palette().color(QPalette::Window).name();
}

QFrame* separator(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setLineWidth(2);
    line->setStyleSheet(QStringLiteral("color: #3A3D3F; "));
    return line;
}

// Returns the pointer it was given with its own type, so that a widget can be created, sized and
// stored in one expression.
template <class W>
W* fixed(W* w)
{
    w->setFixedSize(kFieldWidth, kFieldHeight);
    return w;
}

} // namespace

bool runListenDialog(ListenFields& f)
{
    // The dialog lives on the stack and is the parent of the widgets, which are destroyed with it
    // on return. The click handler may capture locals by reference, since exec does not return
    // before the dialog closes.
    QDialog dialog(nullptr, Qt::Dialog | Qt::WindowCloseButtonHint);
    auto* layout = new QVBoxLayout(&dialog);
    const QString plain = QStringLiteral("background-color:") + windowColour() + QStringLiteral("; ");
    const QString edit = plain + QStringLiteral("border: 1px solid #666666;");

    auto label = [&](const QString& text) {
        auto* l = fixed(new QLabel(text, &dialog));
        layout->addWidget(l);
        return l;
    };
    auto lineEdit = [&](const QString& text) {
        auto* e = fixed(new QLineEdit(text, &dialog));
        e->setStyleSheet(edit);
        layout->addWidget(e);
        return e;
    };
    auto spin = [&](int max, int value) {
        auto* s = fixed(new QSpinBox(&dialog));
        // The range comes before the value because QSpinBox clamps to the range in force: with its
        // default maximum of 99, a port of 9347 would become 99.
        s->setRange(0, max);
        s->setValue(value);
        s->setStyleSheet(plain);
        layout->addWidget(s);
        return s;
    };
    auto check = [&](const QString& text) {
        auto* c = fixed(new QCheckBox(text, &dialog));
        c->setStyleSheet(plain);
        layout->addWidget(c);
        return c;
    };

    label(QStringLiteral("Product Model:"));
    auto* models = fixed(new QComboBox(&dialog));
    models->addItems(f.productModels);
    models->setStyleSheet(plain);
    layout->addWidget(models);
    layout->addWidget(separator(&dialog));

    label(QStringLiteral("Host Ip: "));
    auto* host = lineEdit(f.host);
    label(QStringLiteral("UDP Port: "));
    auto* udp = spin(65535, f.udpPort);
    label(QStringLiteral("DORVO Port: "));
    auto* dorvo = spin(65535, f.dorvoPort);
    label(QStringLiteral("Fault Message Port: "));
    auto* fault = spin(65535, f.faultPort);

    auto* multicastBox = check(QStringLiteral("Multicast IP: "));
    auto* multicast = lineEdit(f.multicast);

    auto* more = new QToolButton(&dialog);
    more->setText(QStringLiteral("下拉按钮"));
    more->setArrowType(Qt::DownArrow);
    more->setFixedSize(200, 15);
    more->setStyleSheet(QStringLiteral("background-color:") + windowColour() + QStringLiteral(";border:0px;"));
    layout->addWidget(more);
    layout->addWidget(separator(&dialog));

    QList<QWidget*> hidden;
    auto* someIpBox = check(QStringLiteral("Source IP (SOME/IP): "));
    auto* someIp = lineEdit(f.someIp);
    auto* serialBox = check(QStringLiteral("Serial Port: "));
    auto* serial = lineEdit(f.serial);
    auto* baudLabel = label(QStringLiteral("Baud Rate: "));
    auto* baud = spin(6553500, f.baudRate);
    auto* ipv6 = check(QStringLiteral("IPv6 Domain "));
    // A widget of the lower part left out of this list would stay visible in the collapsed dialog
    // and take room from its height of 415.
    hidden = {someIpBox, someIp, serialBox, serial, baudLabel, baud, ipv6};

    auto* buttons = new QHBoxLayout;
    auto* ok = new QPushButton(QStringLiteral("OK"), &dialog);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), &dialog);
    ok->setStyleSheet(plain);
    cancel->setStyleSheet(plain);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);

    // Ticking a box only unlocks its line for typing. Unticking locks it again but keeps the text,
    // so text and tick are handed back separately.
    for (auto [box, line] : {std::pair{multicastBox, multicast}, std::pair{someIpBox, someIp},
                             std::pair{serialBox, serial}}) {
        line->setReadOnly(true);
        QObject::connect(box, &QCheckBox::toggled, line, [line](bool on) { line->setReadOnly(!on); });
    }
    for (QWidget* w : hidden)
        w->hide();
    // The layout skips hidden widgets, so the buttons move up when the lower part is collapsed.
    // The heights 415 and 640 are fixed by hand and have to be adjusted when a row is added.
    dialog.setFixedSize(240, 415);
    bool shown = false;
    QObject::connect(more, &QToolButton::clicked, &dialog, [&] {
        shown = !shown;
        for (QWidget* w : hidden)
            w->setVisible(shown);
        more->setArrowType(shown ? Qt::UpArrow : Qt::DownArrow);
        dialog.setFixedSize(240, shown ? 640 : 415);
    });
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);

    const bool confirmed = dialog.exec() == QDialog::Accepted;
    f.host = host->text();
    f.udpPort = udp->value();
    f.dorvoPort = dorvo->value();
    f.faultPort = fault->value();
    f.multicastChecked = multicastBox->isChecked();
    f.multicast = multicast->text();
    f.someIpChecked = someIpBox->isChecked();
    f.someIp = someIp->text();
    f.serialChecked = serialBox->isChecked();
    f.serial = serial->text();
    f.baudRate = baud->value();
    f.ipv6 = ipv6->isChecked();
    return confirmed;
}

} // namespace zelto::nimbulo
