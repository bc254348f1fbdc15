#include "screens/kit/desktop.h"

#include <sys/stat.h>

#include <QAbstractItemView>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QGuiApplication>
#include <QHeaderView>
#include <QProcess>
#include <QScreen>
#include <QTreeView>
#include <QUrl>
#include <algorithm>
#include <memory>

#include "foundation/text.h"

namespace corvel {

std::optional<std::filesystem::path> localFilePath(const QUrl& url) {
    if (!url.isLocalFile()) return std::nullopt;
    // Decoded to text, a byte that is not UTF-8 would become a replacement character.
    QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    const QString host = url.host(QUrl::FullyEncoded);
    if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0)
        bytes.prepend("//" + host.toLatin1());
    if (bytes.isEmpty()) return std::nullopt;
    return std::filesystem::path(bytes.toStdString());
}

namespace {

Desktop* sharedDesktop = nullptr;

// A path the file panel gives as text.
Desktop::Path pathOf(const QString& file) {
    return localFilePath(QUrl::fromLocalFile(file)).value_or(Desktop::Path(file.toStdString()));
}

bool isDirectory(const Desktop::Path& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool isRegularFile(const Desktop::Path& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool pathExists(const Desktop::Path& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

QString qPath(const Desktop::Path& path) { return QString::fromStdString(path.string()); }

// A percent-encoded "file://" address: never read as an option or a shell word.
QString fileUrl(const Desktop::Path& path) {
    // A name that is no UTF-8 (a share mounted with a Latin-1 character set) would not survive a
    // QString: its bytes are encoded as they are, keeping what QUrl leaves as it is.
    if (!Text::isValidUtf8(path.native()))
        return QStringLiteral("file://") +
               QString::fromLatin1(QByteArray::fromStdString(path.native()).toPercentEncoding("/!$&'()*+,;=:@"));
    return QString::fromLatin1(QUrl::fromLocalFile(qPath(path)).toEncoded(QUrl::FullyEncoded));
}

std::function<void(const QString&)>& noFileManagerTold() {
    static std::function<void(const QString&)> told;
    return told;
}

// Opens a folder in the desktop's program for it, or says there was none to start.
void openFolderWith(const ProcessStarter& starter, const QString& target) {
    if (!starter(QStringLiteral("xdg-open"), {target})) Desktop::noFileManager();
}

void openWith(const ProcessStarter& starter, const QString& target) { starter(QStringLiteral("xdg-open"), {target}); }

// Qt's own panels choose files or folders, never both. This one takes whatever rows are selected
// in its view when "Open" is pressed, so a folder and a file selected together both come back.
class FilesAndFoldersDialog : public QFileDialog {
public:
    using QFileDialog::QFileDialog;

    std::vector<Desktop::Path> chosen;

    void accept() override {
        std::vector<std::pair<int, QString>> rows;
        // The panel's list and detail views; its sidebar of places is a view too.
        for (auto* view : findChildren<QAbstractItemView*>()) {
            const QString name = view->objectName();
            if (name != QLatin1String("listView") && name != QLatin1String("treeView")) continue;
            if (!view->isVisible() || !view->selectionModel()) continue;
            for (const QModelIndex& index : view->selectionModel()->selectedRows())
                rows.emplace_back(index.row(), index.data(QFileSystemModel::FilePathRole).toString());
            if (!rows.empty()) break;
        }
        if (rows.empty()) {
            // A name typed into the field, as the panel would take it.
            for (const QString& file : selectedFiles())
                if (QFileInfo::exists(file)) chosen.push_back(pathOf(file));
            if (chosen.empty()) return;
            QDialog::accept();
            return;
        }
        std::sort(rows.begin(), rows.end());
        for (const auto& [row, path] : rows)
            if (!path.isEmpty()) chosen.push_back(pathOf(path));
        QDialog::accept();
    }
};

// Qt's panel opens at its own small size, where the detail view cuts file names short; it opens
// wider, within the screen, the other columns as wide as what they show, and the names take the
// room they leave.
void fitPanel(QFileDialog& dialog, QWidget* parent) {
    const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    const QRect room = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
    dialog.resize(std::min(920, room.width() * 19 / 20), std::min(580, room.height() * 8 / 10));
    if (auto* details = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
        QHeaderView* header = details->header();
        header->setStretchLastSection(false);
        header->setSectionResizeMode(0, QHeaderView::Stretch);
        // Qt's fixed widths cut a size, a kind and above all a date short.
        for (int column = 1; column < header->count(); ++column)
            header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    }
}

}  // namespace

Desktop& Desktop::shared() {
    static SystemDesktop system;
    return sharedDesktop ? *sharedDesktop : system;
}

void Desktop::setShared(Desktop* desktop) { sharedDesktop = desktop; }

void Desktop::setOnNoFileManager(std::function<void(const QString&)> told) { noFileManagerTold() = std::move(told); }

void Desktop::noFileManager() {
    if (noFileManagerTold()) noFileManagerTold()(noFileManagerSentence());
}

SystemDesktop::SystemDesktop(ProcessStarter starter) : starter_(std::move(starter)) {
    if (!starter_)
        starter_ = [](const QString& program, const QStringList& arguments) {
            return QProcess::startDetached(program, arguments);
        };
}

std::vector<Desktop::Path> SystemDesktop::chooseFilesAndFolders(const QString& message, QWidget* parent) {
    FilesAndFoldersDialog dialog(parent, message, qPath(startFolder_.empty() ? Path(QDir::homePath().toStdString())
                                                                             : startFolder_));
    dialog.setObjectName(QStringLiteral("chooseFilesAndFolders"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Open"));
    fitPanel(dialog, parent);
    if (dialog.exec() != QDialog::Accepted) return {};
    return dialog.chosen;
}

std::optional<Desktop::Path> SystemDesktop::chooseFolder(const QString& message, QWidget* parent) {
    QFileDialog dialog(parent, message, qPath(startFolder_.empty() ? Path(QDir::homePath().toStdString()) : startFolder_));
    dialog.setObjectName(QStringLiteral("chooseFolder"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    fitPanel(dialog, parent);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return pathOf(dialog.selectedFiles().first());
}

std::optional<Desktop::Path> SystemDesktop::saveFile(const QString& message, const QString& proposedName,
                                                     const QString& filter, QWidget* parent) {
    const Path folder = startFolder_.empty() ? Path(QDir::homePath().toStdString()) : startFolder_;
    QFileDialog dialog(parent, message, qPath(folder / proposedName.toStdString()), filter);
    dialog.setObjectName(QStringLiteral("saveFile"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.selectFile(proposedName);
    fitPanel(dialog, parent);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return pathOf(dialog.selectedFiles().first());
}

void SystemDesktop::revealFiles(const std::vector<Path>& paths) {
    std::vector<Path> present;
    for (const Path& path : paths)
        if (pathExists(path)) present.push_back(path);
    if (present.empty()) return;
    // The folder of the first path, for when no file manager answers on the bus.
    const Path fallback = present.front().parent_path();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openFolder(fallback);
        return;
    }
    QStringList uris;
    for (const Path& path : present)
        uris << fileUrl(path);
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << uris << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000));
    // The answer may come after this desktop is gone; the starter travels with the call.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [starter = starter_, watcher, fallback] {
        watcher->deleteLater();
        if (watcher->isError() && isDirectory(fallback)) openFolderWith(starter, fileUrl(fallback));
    });
}

void SystemDesktop::openFolder(const Path& folder) {
    if (isDirectory(folder)) openFolderWith(starter_, fileUrl(folder));
}

void SystemDesktop::openFile(const Path& file) {
    if (isRegularFile(file)) openWith(starter_, fileUrl(file));
}

void SystemDesktop::openUrl(const std::string& url) {
    const QUrl parsed(QString::fromStdString(url));
    if (!parsed.isValid() || parsed.host().isEmpty()) return;
    if (parsed.scheme() != QLatin1String("http") && parsed.scheme() != QLatin1String("https")) return;
    openWith(starter_, QString::fromLatin1(parsed.toEncoded()));
}

std::vector<Desktop::Path> FakeDesktop::chooseFilesAndFolders(const QString& message, QWidget*) {
    calls.push_back({"chooseFilesAndFolders", message});
    return chosenFiles;
}

std::optional<Desktop::Path> FakeDesktop::chooseFolder(const QString& message, QWidget*) {
    calls.push_back({"chooseFolder", message});
    return chosenFolder;
}

std::optional<Desktop::Path> FakeDesktop::saveFile(const QString& message, const QString& proposedName,
                                                   const QString& filter, QWidget*) {
    calls.push_back({"saveFile", message, {Path(proposedName.toStdString())}, filter.toStdString()});
    return savePath;
}

void FakeDesktop::revealFiles(const std::vector<Path>& paths) { calls.push_back({"revealFiles", {}, paths}); }
void FakeDesktop::openFolder(const Path& folder) { calls.push_back({"openFolder", {}, {folder}}); }
void FakeDesktop::openFile(const Path& file) { calls.push_back({"openFile", {}, {file}}); }
void FakeDesktop::openUrl(const std::string& url) { calls.push_back({"openUrl", {}, {}, url}); }

}  // namespace corvel
