// The content of the Settings window: where details come from, the TMDB token, the appearance,
// how files are written, the local model, the version and the credits. There is no OK or Apply:
// each control stores its setting the moment it changes. The local model and the keyring are
// asked on workers, so the window never waits for them.
#pragma once

#include <QPointer>
#include <QScrollArea>
#include <memory>
#include <optional>
#include <vector>

#include "foundation/media_kind.h"
#include "screens/kit/appearance_choice.h"
#include "screens/review/settings_presenter.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace corvel {

class AppModel;
class ModelWatch;
class SegmentedControl;
class ToggleSwitch;
class ToneLabel;
class TokenKeyring;
class Updater;
struct Runtime;

class SettingsView : public QScrollArea {
    Q_OBJECT
public:
    struct Services {
        const Runtime& runtime;
        TokenKeyring& keyring;
    };

    SettingsView(AppModel& model, Updater& updater, Services services, QWidget* parent = nullptr);
    ~SettingsView() override;

    // The states, each seeded when the view is made.
    AppearanceChoice appearance() const { return appearance_; }
    bool allowLibrary() const { return allowLibrary_; }
    const QString& keepLanguages() const { return keepLanguages_; }
    bool sameFolder() const { return sameFolder_; }
    const QString& folderName() const { return folderName_; }
    const std::vector<SourceID>& sources() const { return sources_; }
    bool appleTVOn() const { return appleTVOn_; }

    // The window's size: 640 wide, 1000 high or the screen's available height when that is less.
    QSize sizeHint() const override;

private:
    class SourceList;

    QWidget* makeSources();
    QWidget* makeToken();
    QWidget* makeAppearance();
    QWidget* makeWriting();
    QWidget* makeSmartGuessing();
    QWidget* makeAbout();
    QWidget* makeCredits();

    void refresh();
    void moveSources(std::vector<SourceID> order);
    void flipLibrary(bool on);
    void confirmLibrary();
    void chooseFolder();
    void saveToken();
    void removeToken();

    AppModel& model_;
    Updater& updater_;
    Services services_;
    std::unique_ptr<ModelWatch> watch_;

    AppearanceChoice appearance_;
    bool allowLibrary_;
    QString keepLanguages_;
    bool sameFolder_;
    QString folderName_;
    std::vector<SourceID> sources_;
    bool appleTVOn_;

    // Not settings: what the window learnt and shows until the next change.
    SettingsText::TokenState tokenState_ = SettingsText::TokenState::checking;
    bool keyringBusy_ = false;
    std::optional<QString> tokenProblem_;
    std::optional<QString> folderProblem_;
    QString modelNote_;

    SourceList* sourceList_ = nullptr;
    ToggleSwitch* appleTVSwitch_ = nullptr;
    QLineEdit* tokenField_ = nullptr;
    QPushButton* saveToken_ = nullptr;
    QPushButton* removeToken_ = nullptr;
    ToneLabel* tokenStatus_ = nullptr;
    ToneLabel* tokenProblemLabel_ = nullptr;
    SegmentedControl* appearancePicker_ = nullptr;
    QComboBox* artworkPicker_ = nullptr;
    QLineEdit* languagesField_ = nullptr;
    ToneLabel* languagesNote_ = nullptr;
    QWidget* languagesNoteRow_ = nullptr;
    ToggleSwitch* fixSwitch_ = nullptr;
    ToggleSwitch* librarySwitch_ = nullptr;
    ToggleSwitch* sameFolderSwitch_ = nullptr;
    ToneLabel* folderText_ = nullptr;
    QPushButton* chooseFolder_ = nullptr;
    ToneLabel* folderProblemLabel_ = nullptr;
    QWidget* folderProblemRow_ = nullptr;
    ToneLabel* modelNoteLabel_ = nullptr;
    QPushButton* checkForUpdates_ = nullptr;
};

}  // namespace corvel
