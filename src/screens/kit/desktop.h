// What the screens ask of the desktop: choosing files and folders, saving a file, showing files in
// the file manager and opening folders, files and web addresses in their applications. A fake
// stands in for it in tests and in the gallery.
#pragma once

#include <QString>
#include <QStringList>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QUrl;
class QWidget;

namespace corvel {

// The local file a "file:" address names, with the bytes its percent-encoded form spells, so that
// a name that is not UTF-8 (a share mounted with a Latin-1 character set) keeps them; none for any
// other address.
std::optional<std::filesystem::path> localFilePath(const QUrl& url);

class Desktop {
public:
    using Path = std::filesystem::path;

    virtual ~Desktop() = default;

    // Files and folders together, several, in the order the panel lists them; none when cancelled.
    // `message` is the panel's title.
    virtual std::vector<Path> chooseFilesAndFolders(const QString& message, QWidget* parent = nullptr) = 0;
    // One folder, which the user may create in the panel; none when cancelled.
    virtual std::optional<Path> chooseFolder(const QString& message, QWidget* parent = nullptr) = 0;
    // Where to save a new file, starting from `proposedName`; `filter` as in "CSV files (*.csv)".
    virtual std::optional<Path> saveFile(const QString& message, const QString& proposedName, const QString& filter,
                                         QWidget* parent = nullptr) = 0;

    // Shows the files in the file manager, selected; without one, opens the folder of the first
    // path that exists, and nothing when none does.
    virtual void revealFiles(const std::vector<Path>& paths) = 0;
    // Each opens only what it names: an existing folder, an existing regular file, an http or
    // https address.
    virtual void openFolder(const Path& folder) = 0;
    virtual void openFile(const Path& file) = 0;
    virtual void openUrl(const std::string& url) = 0;

    // The desktop of the run; the application's own unless one was set.
    static Desktop& shared();
    static void setShared(Desktop* desktop);

    // Showing files or a folder found no file manager to ask and no program to open the folder:
    // `told` hears of it, on the main thread, with the sentence to show. The main window sets it.
    static void setOnNoFileManager(std::function<void(const QString& sentence)> told);
    static void noFileManager();
    static QString noFileManagerSentence() { return QStringLiteral("Corvel couldn't open a file manager."); }
};

// Starts a program from an argument list, never through a shell, without waiting for it.
using ProcessStarter = std::function<bool(const QString& program, const QStringList& arguments)>;

class SystemDesktop final : public Desktop {
public:
    explicit SystemDesktop(ProcessStarter starter = {});

    std::vector<Path> chooseFilesAndFolders(const QString& message, QWidget* parent = nullptr) override;
    std::optional<Path> chooseFolder(const QString& message, QWidget* parent = nullptr) override;
    std::optional<Path> saveFile(const QString& message, const QString& proposedName, const QString& filter,
                                 QWidget* parent = nullptr) override;
    void revealFiles(const std::vector<Path>& paths) override;
    void openFolder(const Path& folder) override;
    void openFile(const Path& file) override;
    void openUrl(const std::string& url) override;

    // Where the panels open; the home folder when not set.
    void setStartFolder(const Path& folder) { startFolder_ = folder; }

private:
    ProcessStarter starter_;
    Path startFolder_;
};

// Records every call; the choosers answer what the test put in.
class FakeDesktop final : public Desktop {
public:
    struct Call {
        std::string what;  // "chooseFilesAndFolders", "revealFiles", "openUrl", …
        QString message{};
        std::vector<Path> paths{};
        std::string url{};
    };

    std::vector<Path> chooseFilesAndFolders(const QString& message, QWidget* parent = nullptr) override;
    std::optional<Path> chooseFolder(const QString& message, QWidget* parent = nullptr) override;
    std::optional<Path> saveFile(const QString& message, const QString& proposedName, const QString& filter,
                                 QWidget* parent = nullptr) override;
    void revealFiles(const std::vector<Path>& paths) override;
    void openFolder(const Path& folder) override;
    void openFile(const Path& file) override;
    void openUrl(const std::string& url) override;

    std::vector<Path> chosenFiles;
    std::optional<Path> chosenFolder;
    std::optional<Path> savePath;
    std::vector<Call> calls;
};

}  // namespace corvel
