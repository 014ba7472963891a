#pragma once

#include <QUrl>

// Opens documents and links in the user's default applications.
class Workspace {
  public:
    virtual ~Workspace() = default;

    static Workspace &shared();

    // The result tells only whether a handler was started.
    virtual bool openUrl(const QUrl &url) = 0;
    // The desktop's online-accounts settings where one exists; false otherwise.
    virtual bool openInternetAccountsSettings() = 0;
    // No desktop offers a screen-recording permission page: nothing to open.
    virtual bool openScreenCaptureSettings() { return false; }
};
