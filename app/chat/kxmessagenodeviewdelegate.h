/*
 * Declares the requests a node view can make as virtual methods with harmless bodies, so an
 * implementer overrides only those it supports. Objects cross as platform::ObjectRef, which leaves
 * it to both sides to agree on the actual type behind each one. A view must be ready for the
 * default answers, null and false.
 */
#pragma once
// What the node views of the table-based message list ask their list
// model. Every operation defaults to doing nothing (or answering nothing);
// the list model answers isSenderFromMessageData.
#include <QRectF>

#include <cstdint>
#include <string>

#include "platform/object.h"

// A declaration is enough, as the message is only passed by reference; an override that reads it
// needs the full class.
class KXMessageData;

class KXMessageNodeViewDelegate {
public:
    using Ref = platform::ObjectRef;
    // Virtual, so that deleting an implementer through a pointer to this class runs its own
    // destructor.
    virtual ~KXMessageNodeViewDelegate() = default;
    virtual Ref getGroupContact() { return nullptr; }
    virtual void logSaveFileWithFileType(const Ref& fileType, std::uint32_t saveMethod) {
        (void)fileType;
        (void)saveMethod;
    }
    virtual void addFriendWithContact(const Ref& contact) { (void)contact; }
    virtual void startSessionWithUsrName(const Ref& userName) { (void)userName; }
    virtual void showShareCardProfileWithContact(const Ref& contact, const Ref& anchorView, const QRectF& headImgRect) {
        (void)contact;
        (void)anchorView;
        (void)headImgRect;
    }
    virtual void startDownloadAppImg(const Ref& app) { (void)app; }
    virtual void startDownloadAppThumbImg(const Ref& app) { (void)app; }
    virtual void callImageExplorer(const Ref& image, const Ref& selfView) {
        (void)image;
        (void)selfView;
    }
    // By default no file exists, which agrees with the null path getFilePath gives; override the
    // two together to keep them consistent.
    virtual bool isFileExixt(const Ref& file) {
        (void)file;
        return false;
    }
    virtual Ref getFilePath(const Ref& file) {
        (void)file;
        return nullptr;
    }
    virtual void saveAs(const Ref& sender) { (void)sender; }
    virtual void showInFinder(const Ref& sender) { (void)sender; }
    virtual void openURLWithURL(const Ref& url) { (void)url; }
    virtual void copyFile(const Ref& sender) { (void)sender; }
    virtual void openFile(const Ref& sender) { (void)sender; }
    virtual void copyImage(const Ref& sender) { (void)sender; }
    virtual void openImage(const Ref& sender) { (void)sender; }
    virtual void downloadFile(const Ref& sender) { (void)sender; }
    virtual void downloadImage(const Ref& sender) { (void)sender; }
    virtual void reSendMsg(const Ref& sender) { (void)sender; }
    virtual Ref getFileTypeWithFileExt(const Ref& extension) {
        (void)extension;
        return nullptr;
    }
    virtual bool isSenderFromMessageData(const KXMessageData& message, const Ref& nodeView) {
        (void)message;
        (void)nodeView;
        return false;
    }
    // False by default, so a view that asks shows no head image unless an override says otherwise.
    virtual bool shouldShowHeadImageView(const Ref& sender) {
        (void)sender;
        return false;
    }
};
