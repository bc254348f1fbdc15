/*
 * Chooses the settings' wording and decides when a token can be saved or removed, as functions
 * without state. An optional result is empty when there is nothing to warn about. Typed tokens are
 * trimmed before they are judged, so blanks around a pasted one don't count.
 */
#include "screens/review/settings_presenter.h"

#include <QUrl>

#include "foundation/lang.h"

namespace corvel::SettingsText {

QString sourceName(SourceID id) {
    switch (id) {
        case SourceID::appleTV:
            return QStringLiteral("Apple TV (unofficial)");
        case SourceID::tmdb:
            return QStringLiteral("TMDB");
        case SourceID::itunes:
            return QStringLiteral("iTunes Search");
    }
    // Reached only by a value that has no case above.
    return {};
}

QString folderText(bool sameFolder, const QString& folderName) {
    return sameFolder ? QStringLiteral("Same folder as the original") : folderName;
}

std::optional<QString> languagesNote(const QString& text) {
    // An empty field is a choice of no extra language, not a misspelt one.
    if (text.trimmed().isEmpty() || !Lang::parseList(text.toStdString()).empty()) return std::nullopt;
    return QStringLiteral("No language recognised: MKV files will keep English.");
}

QString cannotWriteTo(const QString& folderName) {
    return QStringLiteral("Corvel can't write to \u201C%1\u201D. Choose another folder.").arg(folderName);
}

QString tokenStatus(TokenState state) {
    switch (state) {
        case TokenState::checking:
            return QStringLiteral("Checking\u2026");
        case TokenState::saved:
            return QStringLiteral("Saved in your keyring.");
        case TokenState::none:
            return QStringLiteral("No token yet: Corvel can't search TMDB.");
        case TokenState::environment:
            return QStringLiteral("Corvel uses the token in CORVEL_TMDB_TOKEN.");
    }
    return {};
}

// " abc " passes and "abc def" doesn't. A blank field is no problem here; canSaveToken() is what
// refuses it.
std::optional<QString> tokenProblem(const QString& typed) {
    const QString token = typed.trimmed();
    for (QChar c : token)
        if (c.isSpace()) return QStringLiteral("A token has no spaces or line breaks.");
    return std::nullopt;
}

QString keyringMissing() {
    return QStringLiteral("No keyring is available, so the token can't be saved. Set CORVEL_TMDB_TOKEN instead.");
}

// A token from the environment rules out saving, whatever was typed. Spaces inside the token are
// left to tokenProblem().
bool canSaveToken(const QString& typed, TokenState state, bool busy) {
    return !busy && state != TokenState::environment && !typed.trimmed().isEmpty();
}

bool canRemoveToken(TokenState state, bool busy) { return !busy && state == TokenState::saved; }

QString siteName(const std::string& address) {
    QString host = QUrl(QString::fromStdString(address)).host();
    if (host.startsWith(QLatin1String("www."))) host.remove(0, 4);
    return host;
}

}  // namespace corvel::SettingsText
