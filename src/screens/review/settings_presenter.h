// What the Settings window shows, as plain functions of what it holds: the names of the sources,
// the folder row, the notes under the languages and the folder, and the state of the TMDB token.
#pragma once

#include <QString>
#include <optional>
#include <string>

#include "foundation/media_kind.h"

namespace corvel::SettingsText {

QString sourceName(SourceID id);

// "Same folder as the original" while that switch is on, else the chosen folder's name.
QString folderText(bool sameFolder, const QString& folderName);

// Shown under the languages field while it holds text that names no language.
std::optional<QString> languagesNote(const QString& text);

QString cannotWriteTo(const QString& folderName);

// Where the TMDB token comes from, as far as the window knows.
enum class TokenState {
    checking,     // the keyring has not answered yet
    saved,        // in the keyring
    none,         // neither saved nor in the environment
    environment,  // CORVEL_TMDB_TOKEN is set; the window changes nothing
};

QString tokenStatus(TokenState state);
// Why a pasted token cannot be saved; none when it can.
std::optional<QString> tokenProblem(const QString& typed);
QString keyringMissing();
// "Save" while something is typed, "Remove" while a token is saved; neither while the keyring is
// busy or the environment's token is used.
bool canSaveToken(const QString& typed, TokenState state, bool busy);
bool canRemoveToken(TokenState state, bool busy);

// The name a web address is shown by: its host without a leading "www.".
QString siteName(const std::string& address);

}  // namespace corvel::SettingsText
