/*
 * Declares a QObject that puts a QFileDialog behind properties a QML scene can bind to. The scene
 * sets mode, title and filters, calls open, which returns at once, and reads fileUrl or fileUrls
 * when accepted arrives. The two request signals are internal: they carry open and close over to
 * the event loop.
 */
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QFileDialog>

// A widget file dialog for the scenes (QML type "FileDialog"). It runs
// modally from the event loop, after the scene's call to open has returned.
class FileDialogWrap : public QObject {
    Q_OBJECT
    Q_PROPERTY(int dialogMode READ getDialogMode WRITE setDialogMode NOTIFY dialogModeChanged)
    Q_PROPERTY(QString title READ getTitle WRITE setTitle NOTIFY titleChanged)
    Q_PROPERTY(QStringList nameFilters READ getNameFilters WRITE setNameFilters NOTIFY
                   nameFiltersChanged)
    Q_PROPERTY(QUrl fileUrl READ getFileUrl NOTIFY fileUrlChanged)
    Q_PROPERTY(bool selectExisting READ getSelectExisting WRITE setSelectExisting NOTIFY
                   selectExistingChanged)
    Q_PROPERTY(QList<QUrl> fileUrls READ getFileUrls NOTIFY fileUrlsChanged)

public:
    explicit FileDialogWrap(QObject* parent = nullptr);
    ~FileDialogWrap() override;

    int getDialogMode() const { return dialogMode_; }
    void setDialogMode(int mode);
    QString getTitle() const;
    void setTitle(const QString& title);
    QStringList getNameFilters() const { return nameFilters_; }
    void setNameFilters(const QStringList& filters);
    QUrl getFileUrl() const { return fileUrl_; }
    void setFileUrl(const QUrl& url);
    QList<QUrl> getFileUrls() const { return fileUrls_; }
    void setFileUrls(const QList<QUrl>& urls);
    bool getSelectExisting() const { return selectExisting_; }
    void setSelectExisting(bool value) { selectExisting_ = value; }
    QString getDefaultPath() const;
    void setDefaultPath(const QString&) {}

    QFileDialog* dialog() const { return dialog_; }

    Q_INVOKABLE void open();
    Q_INVOKABLE void close();
    // Remembered for the next opening only; openDialog clears it after use.
    Q_INVOKABLE void selectUrl(const QUrl& url) { preselect_ = url; }
    Q_INVOKABLE QString desktopPath() const;
    Q_INVOKABLE QUrl desktopUrl() const;

signals:
    void __openRequest();
    void __closeRequest();
    void accepted();
    void rejected();
    void dialogModeChanged();
    void titleChanged();
    void nameFiltersChanged();
    void fileUrlChanged();
    void fileUrlsChanged();
    void selectExistingChanged();

private slots:
    void openDialog();

private:
    // 0 picks one file (an existing one if selectExisting_ is true, else any name), 1 several
    // existing files, 2 a directory, 3 a file to save; another value leaves the dialog's file mode
    // as it was.
    int dialogMode_ = 0;
    QStringList nameFilters_;
    QList<QUrl> fileUrls_;
    // The first of fileUrls_ after an accepted run, or an empty URL if nothing was selected.
    QUrl fileUrl_;
    QUrl preselect_;
    // Turns null by itself if the dialog is destroyed elsewhere.
    QPointer<QFileDialog> dialog_;
    bool selectExisting_ = false;
};
