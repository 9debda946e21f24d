// The file service's contract IFileService: listings, entries, uploads and downloads of files and addresses on the
// service host, and the translation between the host's addresses and paths. Its proxy calls the host through a
// service client; the module's start-up step registers the contract.
#pragma once

#include <memory>
#include <string>

#include "rtl/core/Streams.h"
#include "rtl/http/ServiceClient.h"
#include "services/FileServiceTypes.h"

namespace services {

// An entry, listing or upload name is nullptr when the host answers 404.
struct IFileService : rtl::IInvokable {
  class TProxy;
  // "IFileService", {22C97C55-A79D-444B-9DC0-4A7C349EC5B3}, route segment "FileService". Objects travel as
  // persisted-object JSON (the form TAO saves them in).
  static const rtl::TServiceContract& Contract();

  virtual std::unique_ptr<tbsFileList> GetFiles(const std::string& apath, const std::string& amask, bool recurse) = 0;
  virtual std::unique_ptr<TbsFile> CreateTextFile(const std::string& afile, const std::string& acontent) = 0;
  virtual std::unique_ptr<TBsFilePath> UploadfileAUtoName(rtl::TStream* astream, const std::string& aExt) = 0;
  virtual std::unique_ptr<tbsFileList> GetFolders(const std::string& apath, bool recurse) = 0;
  virtual std::string GetServerDir() = 0;
  virtual std::string GetPathMap() = 0;
  virtual std::string ToURL(const std::string& aPath) = 0;
  virtual std::string ToPath(const std::string& aURL) = 0;
  virtual bool UploadURLText(const std::string& aURL, const std::string& acontent) = 0;
  virtual bool UploadURL(rtl::TStream* astream, const std::string& aURL) = 0;
  virtual std::unique_ptr<rtl::TStream> DownloadURL(const std::string& aURL) = 0;
  virtual std::string DownloadURLText(const std::string& aURL) = 0;
  virtual std::unique_ptr<TbsFile> renameURL(const std::string& aurl, const std::string& aNewURL) = 0;
  virtual bool DeleteURL(const std::string& aUrl) = 0;
  virtual std::unique_ptr<TbsFile> GetURL(const std::string& aurl) = 0;
  virtual std::unique_ptr<tbsFileList> getURLDir(const std::string& aurl, const std::string& amask, bool recurse) = 0;
  virtual std::unique_ptr<TbsFile> Createurl(const std::string& aurl) = 0;
  virtual bool UploadFileText(const std::string& aPath, const std::string& acontent) = 0;
  virtual bool Uploadfile(rtl::TStream* astream, const std::string& afile) = 0;
  virtual std::unique_ptr<rtl::TStream> DownloadFile(const std::string& aPath) = 0;
  virtual std::string DownloadFileText(const std::string& aPath) = 0;
  virtual std::unique_ptr<TbsFile> renameFile(const std::string& aPath, const std::string& aNewURL) = 0;
  virtual bool DeleteFile(const std::string& aPath) = 0;
  virtual std::unique_ptr<TbsFile> GetFile(const std::string& aPath) = 0;
  virtual std::unique_ptr<tbsFileList> getFileDir(const std::string& aPath, const std::string& amask, bool recurse) = 0;
  virtual std::unique_ptr<TbsFile> CreateDir(const std::string& apath) = 0;
};

class IFileService::TProxy final : public IFileService, private rtl::TServiceProxy {
 public:
  using TServiceProxy::TServiceProxy;

  std::unique_ptr<tbsFileList> GetFiles(const std::string& apath, const std::string& amask, bool recurse) override;
  std::unique_ptr<TbsFile> CreateTextFile(const std::string& afile, const std::string& acontent) override;
  std::unique_ptr<TBsFilePath> UploadfileAUtoName(rtl::TStream* astream, const std::string& aExt) override;
  std::unique_ptr<tbsFileList> GetFolders(const std::string& apath, bool recurse) override;
  std::string GetServerDir() override;
  std::string GetPathMap() override;
  std::string ToURL(const std::string& aPath) override;
  std::string ToPath(const std::string& aURL) override;
  bool UploadURLText(const std::string& aURL, const std::string& acontent) override;
  bool UploadURL(rtl::TStream* astream, const std::string& aURL) override;
  std::unique_ptr<rtl::TStream> DownloadURL(const std::string& aURL) override;
  std::string DownloadURLText(const std::string& aURL) override;
  std::unique_ptr<TbsFile> renameURL(const std::string& aurl, const std::string& aNewURL) override;
  bool DeleteURL(const std::string& aUrl) override;
  std::unique_ptr<TbsFile> GetURL(const std::string& aurl) override;
  std::unique_ptr<tbsFileList> getURLDir(const std::string& aurl, const std::string& amask, bool recurse) override;
  std::unique_ptr<TbsFile> Createurl(const std::string& aurl) override;
  bool UploadFileText(const std::string& aPath, const std::string& acontent) override;
  bool Uploadfile(rtl::TStream* astream, const std::string& afile) override;
  std::unique_ptr<rtl::TStream> DownloadFile(const std::string& aPath) override;
  std::string DownloadFileText(const std::string& aPath) override;
  std::unique_ptr<TbsFile> renameFile(const std::string& aPath, const std::string& aNewURL) override;
  bool DeleteFile(const std::string& aPath) override;
  std::unique_ptr<TbsFile> GetFile(const std::string& aPath) override;
  std::unique_ptr<tbsFileList> getFileDir(const std::string& aPath, const std::string& amask, bool recurse) override;
  std::unique_ptr<TbsFile> CreateDir(const std::string& apath) override;
};

// Texts of the module that nothing sets or reads; the final step clears them.
extern std::string FileServiceURL;
extern std::string FileServiceDataDir;

// The module's start-up step: registers IFileService.
void InitializeFileServiceModule();
// The module's final step: clears FileServiceURL and FileServiceDataDir.
void FinalizeFileServiceModule();

}  // namespace services
