/*
 * Runs one QFileDialog for a scene. A call to open only emits a queued request; openDialog then
 * sets the dialog up from the stored mode, filters and preselected URL, blocks in exec, and stores
 * the chosen URLs before it emits accepted, or emits rejected. The dialog is held through a
 * QPointer, so the methods that touch it test it for null first.
 */
#include "filedialogwrap.h"

#include <QApplication>
#include <QDebug>
#include <QFileDialog>
#include <QFileInfo>
#include <QPalette>
#include <QStandardPaths>

FileDialogWrap::FileDialogWrap(QObject* parent)
    : QObject(parent), dialog_(new QFileDialog(nullptr, QString(), QString(), QString()))
{
    setTitle(QCoreApplication::applicationName());
    connect(this, &FileDialogWrap::__openRequest, this, &FileDialogWrap::openDialog,
            Qt::QueuedConnection);
    connect(
        this, &FileDialogWrap::__closeRequest, this,
        [this] {
            if (dialog_)
                dialog_->reject();
        },
        Qt::QueuedConnection);
}

FileDialogWrap::~FileDialogWrap()
{
    // The dialog has no parent that would delete it. deleteLater leaves the deletion to the event
    // loop, so a dialog still busy in a call of its own is not destroyed under it.
    if (dialog_)
        dialog_->deleteLater();
}

void FileDialogWrap::setDialogMode(int mode)
{
    if (mode == dialogMode_)
        return;
    dialogMode_ = mode;
    emit dialogModeChanged();
}

QString FileDialogWrap::getTitle() const
{
    return dialog_ ? dialog_->windowTitle() : QString();
}

void FileDialogWrap::setTitle(const QString& title)
{
    if (!dialog_ || title == dialog_->windowTitle())
        return;
    dialog_->setWindowTitle(title);
    emit titleChanged();
}

void FileDialogWrap::setNameFilters(const QStringList& filters)
{
    if (filters == nameFilters_)
        return;
    nameFilters_ = filters;
    emit nameFiltersChanged();
}

void FileDialogWrap::setFileUrl(const QUrl& url)
{
    if (url == fileUrl_)
        return;
    fileUrl_ = url;
    emit fileUrlChanged();
}

void FileDialogWrap::setFileUrls(const QList<QUrl>& urls)
{
    if (urls == fileUrls_)
        return;
    fileUrls_ = urls;
    emit fileUrlsChanged();
}

QString FileDialogWrap::getDefaultPath() const
{
    const QString path = desktopPath();
    qDebug() << "get default" << path;
    return path;
}

QString FileDialogWrap::desktopPath() const
{
    return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
}

QUrl FileDialogWrap::desktopUrl() const
{
    return QUrl::fromLocalFile(desktopPath());
}

void FileDialogWrap::open()
{
    if (dialog_ && !dialog_->isVisible())
        emit __openRequest();
}

void FileDialogWrap::close()
{
    if (!dialog_)
        return;
    // reject normally hides the dialog at once and lets exec return; the queued second attempt is
    // made only if it is still visible after that.
    dialog_->reject();
    if (dialog_->isVisible())
        emit __closeRequest();
}

void FileDialogWrap::openDialog()
{
    // Tested again because open may be called twice before the first request is served: the second
    // request then arrives inside the first one's exec and finds the dialog visible.
    if (!dialog_ || dialog_->isVisible())
        return;
    switch (dialogMode_) {
    case 0:
        dialog_->setFileMode(selectExisting_ ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
        break;
    case 1:
        dialog_->setFileMode(QFileDialog::ExistingFiles);
        break;
    case 2:
        dialog_->setOption(QFileDialog::ShowDirsOnly);
        dialog_->setFileMode(QFileDialog::Directory);
        break;
    case 3:
        dialog_->setFileMode(QFileDialog::AnyFile);
        dialog_->setAcceptMode(QFileDialog::AcceptSave);
        break;
    default:
        break;
    }
    qDebug() << "name filters" << nameFilters_;
    dialog_->setNameFilter(QString());
    dialog_->setNameFilters(nameFilters_);

    const QPalette palette = QApplication::palette();
    const QString window = palette.color(QPalette::Window).name();
    const QString highlight = palette.color(QPalette::Highlight).name();
    dialog_->setStyleSheet(QStringLiteral("background-color:") + window +
                           QStringLiteral(";selection-background-color:") + highlight +
                           QStringLiteral(";alternate-background-color:") + highlight +
                           QStringLiteral(";"));
    dialog_->setOptions(QFileDialog::DontUseNativeDialog);

    // A URL from selectUrl serves one opening only. An existing directory becomes the start
    // directory; anything else is split, so /data/run.bin opens /data with run.bin selected.
    // Without a valid URL the dialog starts on the desktop.
    if (preselect_.isValid()) {
        const QFileInfo info(preselect_.toLocalFile());
        if (info.isDir()) {
            dialog_->setDirectory(info.absoluteFilePath());
        } else {
            dialog_->setDirectory(info.absolutePath());
            dialog_->selectFile(info.fileName());
        }
        preselect_ = QUrl();
    } else {
        dialog_->setDirectory(getDefaultPath());
    }

    // exec runs an event loop of its own, in which the dialog can be destroyed, hence the second
    // test of the pointer; that case ends as rejected.
    if (dialog_->exec() == QDialog::Accepted && dialog_) {
        const QList<QUrl> urls = dialog_->selectedUrls();
        // Both properties are set before accepted, so its handlers read the new choice. After a
        // cancel they keep the previous one.
        setFileUrl(urls.isEmpty() ? QUrl() : urls.first());
        setFileUrls(urls);
        emit accepted();
    } else {
        emit rejected();
    }
}
