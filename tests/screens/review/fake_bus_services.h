// Stand-ins for the desktop's D-Bus services, registered on a connection of their own to the test
// program's private bus: the portal's colour scheme and the file manager's ShowItems.
#pragma once

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <vector>

namespace corvel::test {

class FakeBusServices {
public:
    FakeBusServices();
    ~FakeBusServices();

    // What the portal answers to Read("org.freedesktop.appearance", "color-scheme"): `value`
    // wrapped in `layers` variants; none answers with an error.
    void setColorScheme(QVariant value, int layers);
    void emitColorSchemeChanged(uint value);
    int portalReads() const;

    // Owns the name org.freedesktop.FileManager1 until stopFileManager().
    bool startFileManager();
    void stopFileManager();
    // Each ShowItems call: its URIs and start-up id.
    struct ShowItemsCall {
        QStringList uris;
        QString startupId;
    };
    const std::vector<ShowItemsCall>& showItemsCalls() const;

    // Owns the name org.freedesktop.ScreenSaver until stopScreenSaver(); GetActive answers `locked`.
    bool startScreenSaver(bool locked);
    void stopScreenSaver();

    bool isConnected() const { return connection_.isConnected(); }

private:
    class Portal;
    class FileManager;
    class ScreenSaver;
    QDBusConnection connection_;
    std::unique_ptr<Portal> portal_;
    std::unique_ptr<FileManager> fileManager_;
    std::unique_ptr<ScreenSaver> screenSaver_;
};

}  // namespace corvel::test
