/*
 * Implements what all texture classes share: the device texture id, sampler settings, the streamed
 * load and the global quality limits. An id is taken in the constructor, entered in a static map
 * by RegisterTextureID, and given back on destruction unless a running load has taken it over. A
 * streamed load begins in StartAsyncLoad, reports progress through the two Mark methods, and is
 * waited for in FinishPendingLoad under one lock shared by all textures. Loading, completion and
 * sprite refresh go through hook tables whose entries may be null. Sampler changes are sent to the
 * device at once.
 */
#include "graphics/textures/Texture.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/log/Log.h"
#include "files/archives/ArchiveFileSystem.h"
#include "files/filesystem/FileSystem.h"
#include "graphics/device/GfxDevice.h"
#include "graphics/device/GfxDeviceSetup.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/textures/TextureLog.h"
#include "objects/persistence/PersistentManager.h"
#include "objects/settings/PlayerSettings.h"
#include "objects/types/ObjectLog.h"
#include "objects/types/ObjectTransfer.h"

namespace
{
using TextureIdMap = std::map<TextureID, Texture*>;
// Null before the class is initialized and after its cleanup, so the functions that look up or
// erase entries test for it.
TextureIdMap* s_TextureIdMap = nullptr;

void CreateTextureIdMap()
{
    // Does nothing when the map exists, since both class initialization and MapTextureID call it.
    if (s_TextureIdMap == nullptr)
        s_TextureIdMap = new TextureIdMap();
}

void DestroyTextureIdMap()
{
    delete s_TextureIdMap;
    s_TextureIdMap = nullptr;
}

// Guards the completion flags of every texture's pending load; one condition wakes all waiters.
struct TextureAsyncLoadSignal
{
    std::mutex lock;
    std::condition_variable changed;
};
TextureAsyncLoadSignal& GetAsyncLoadSignal()
{
    static TextureAsyncLoadSignal signal;
    return signal;
}

struct TextureGlobals
{
    int32_t masterTextureLimit = 0;
    int32_t anisoMode = 1; // 0 disable, 1 enable, 2 force enable
    int32_t anisoMinimum = 9;
    int32_t anisoMaximum = 16;
};
TextureGlobals s_Globals;

bool IsPowerOfTwo(int32_t value)
{
    // Clears the lowest set bit: 16 & 15 is 0, while 12 & 11 leaves 8. A value of 0 also passes.
    return (value & (value - 1)) == 0;
}

// Used when a global limit changes, because the limits reach a texture only when its settings are
// applied again.
void ApplySamplerSettingsOfEveryTexture()
{
    dynamic_array<Object*> textures(MemLabelId::TempAlloc);
    Object::FindObjectsOfType(Texture::GetTypeInfo(), textures, false);
    for (Object* object : textures)
        static_cast<Texture*>(object)->ApplySamplerSettings();
}
} // namespace

VISTREL_IMPLEMENT_CLASS(Texture, 27, { .isAbstract = true, .initialize = &CreateTextureIdMap, .cleanup = &DestroyTextureIdMap });

TextureAsyncLoaderHooks& GetTextureAsyncLoaderHooks()
{
    static TextureAsyncLoaderHooks hooks;
    return hooks;
}

TextureReloadHooks& GetTextureReloadHooks()
{
    static TextureReloadHooks hooks;
    return hooks;
}

Texture::Texture(MemLabelId label) : NamedObject(label), m_PlatformBlob(MemLabelId::DynamicArray)
{
    m_TextureSettings.Reset();
    // Without a real device the id stays 0, and RefuseUploadWithoutTextureID later reports that.
    if (GfxDevice* device = GetRealGfxDevice())
        m_TextureID = device->CreateTextureID();
}

Texture::~Texture()
{
    // Acts only when CleanupBeforeDestroy did not run. That method leaves the id at 0, so an id is
    // not freed twice, nor freed here once the loader holds it.
    if (m_TextureID != 0)
    {
        if (GfxDevice* device = GetRealGfxDevice())
            device->FreeTextureID(m_TextureID);
        m_TextureID = 0;
    }
}

void Texture::CleanupBeforeDestroy()
{
    // Comes before the id is freed: afterwards the device may give the same id to another texture,
    // and the global shader state would still refer to it.
    UnmapTextureID(m_TextureID);
    if (GlobalShaderState* globals = GetGlobalShaderState())
        globals->ClearTextureId(m_TextureID);
    // The loader still uploads under this id, so it is only forgotten here and not freed.
    if (m_TextureIDHandedToLoader)
        m_TextureID = 0;
    if (m_TextureID != 0)
    {
        if (GfxDevice* device = GetRealGfxDevice())
            device->FreeTextureID(m_TextureID);
        m_TextureID = 0;
    }
    Super::CleanupBeforeDestroy();
}

void Texture::CheckConsistency()
{
    Super::CheckConsistency();
    m_TextureSettings.CheckConsistency();
}

void Texture::Reset()
{
    Super::Reset();
    m_UsageMode = 0;
    m_ColorSpace = 0;
}

void Texture::SetName(const char* name)
{
    // The comparison needs the old name, so it comes before the base class stores the new one. An
    // unchanged name costs no device call.
    if (m_TextureID != 0 && std::strcmp(name, GetName()) != 0)
    {
        if (GfxDevice* device = GetGfxDevice())
            device->SetTextureName(m_TextureID, name);
    }
    Super::SetName(name);
}

template<class TransferFunction>
void Texture::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_ForcedFallbackFormat, "m_ForcedFallbackFormat");
    transfer.Transfer(m_DownscaleFallback, "m_DownscaleFallback");
    transfer.Transfer(m_IsAlphaChannelOptional, "m_IsAlphaChannelOptional", kAlignBytesFlag);
    // A copy is read from no file, so it carries where its original came from: it
    // streams from where the original may. Stored files never hold this.
    if constexpr (std::is_same_v<TransferFunction, StreamedBinaryWrite> || std::is_same_v<TransferFunction, StreamedBinaryRead>)
    {
        // Writing and reading must test the same flag, or the reader would expect a field the
        // writer left out. The value passed in when reading is only a placeholder that the
        // transfer replaces.
        if ((transfer.GetFlags() & kTransferForClone) != 0)
        {
            bool fromArchive = IsFromArchive();
            transfer.Transfer(fromArchive, "m_FromArchive", kAlignBytesFlag);
            if constexpr (std::is_same_v<TransferFunction, StreamedBinaryRead>)
                m_CopiedFromArchive = fromArchive;
        }
    }
}

VISTREL_IMPLEMENT_TRANSFER(Texture)

int32_t Texture::GetActiveTextureColorSpace() const
{
    // A texture's own color space counts only while the active one is 1; otherwise the result is
    // 0.
    return GetActiveColorSpace() == 1 ? m_ColorSpace : 0;
}

void Texture::ApplySamplerSettings()
{
    const bool nonPowerOfTwo = !IsPowerOfTwo(GetImageWidth()) || !IsPowerOfTwo(GetImageHeight());
    m_TextureSettings.Apply(m_TextureID, GetDimension(), HasMipmaps(), GetActiveTextureColorSpace(), GetShadowSamplingMode(), nonPowerOfTwo);
}

template<typename T>
bool Texture::SetSamplerValue(T& field, T value)
{
    if (field == value)
        return false;
    // Stored before applying, because ApplySamplerSettings reads the members, including
    // m_UsageMode's and m_ColorSpace's effects. The early return spares the device a call when
    // nothing changes.
    field = value;
    ApplySamplerSettings();
    return true;
}

void Texture::SetFilterMode(int32_t mode) { SetSamplerValue(m_TextureSettings.m_FilterMode, mode); }
void Texture::SetAnisoLevel(int32_t level) { SetSamplerValue(m_TextureSettings.m_Aniso, level); }
void Texture::SetMipMapBias(float bias) { SetSamplerValue(m_TextureSettings.m_MipBias, bias); }
void Texture::SetWrapModeU(int32_t mode) { SetSamplerValue(m_TextureSettings.m_WrapU, mode); }
void Texture::SetWrapModeV(int32_t mode) { SetSamplerValue(m_TextureSettings.m_WrapV, mode); }
void Texture::SetWrapModeW(int32_t mode) { SetSamplerValue(m_TextureSettings.m_WrapW, mode); }
void Texture::SetUsageMode(int32_t mode) { SetSamplerValue(m_UsageMode, mode); }
void Texture::SetColorSpace(int32_t colorSpace) { SetSamplerValue(m_ColorSpace, colorSpace); }

void Texture::SetWrapMode(int32_t mode)
{
    GLTextureSettings& s = m_TextureSettings;
    // Sets the three axes together so that the device gets one update and not three.
    if (s.m_WrapU == mode && s.m_WrapV == mode && s.m_WrapW == mode)
        return;
    s.m_WrapU = s.m_WrapV = s.m_WrapW = mode;
    ApplySamplerSettings();
}

uint64_t Texture::GetPixelDataSize(int32_t mip) const
{
    const uint64_t size = ComputeMipImageSize(GetImageWidth(), GetImageHeight(), GetGraphicsFormat(), mip);
    // The depth of a 3D texture shrinks with the level, so its slices at that level are counted.
    // For other dimensions the result covers a single element.
    return GetDimension() == 3 ? size * static_cast<uint64_t>(GetMipLevelSide(GetElementCount(), mip)) : size;
}

uint64_t Texture::GetPixelDataOffset(int32_t mip) const
{
    const int32_t depth = GetDimension() == 3 ? GetElementCount() : 1;
    // The offset of a level is the size of the levels before it, so level 0 starts at 0.
    return ComputeMipChainSize(GetImageWidth(), GetImageHeight(), depth, GetGraphicsFormat(), mip);
}

bool Texture::RefuseUploadWithoutTextureID() const
{
    if (m_TextureID != 0)
        return false;
    LogTextureError(*this, kLogError, "Texture '%s' has no texture id: it was created before the graphics device.", GetName());
    return true;
}

bool Texture::DeviceHoldsTexture(GfxDevice& device) const
{
    // With a threaded device the upload may still be waiting, so a missing native texture proves
    // nothing yet and only a refused upload counts as a failure.
    if (IsGfxThreaded())
        return !device.IsTextureUploadRefused(m_TextureID);
    // With no native device there is no pointer to ask for, and the texture is taken as held.
    if (device.GetNativeGfxDevice() == nullptr)
        return true;
    return device.GetNativeTexturePointer(m_TextureID) != nullptr;
}

bool Texture::ReloadFromFile(bool hasCpuData, bool isReadable)
{
    // False means nothing was reloaded, and the caller has to deal with the data it holds in
    // memory.
    if (hasCpuData || isReadable)
        return false;
    // Reading the object again overwrites its sampler settings, so values changed at run time are
    // saved around it and then applied. True is returned for a non-persistent texture as well,
    // though only its settings are sent again.
    const GLTextureSettings saved = m_TextureSettings;
    if (IsPersistent())
        GetPersistentManager().ReloadFromDisk(*this);
    m_TextureSettings = saved;
    ApplySamplerSettings();
    return true;
}

bool Texture::IsReloadableFromFile() const
{
    return IsPersistent() && GetPersistentManager().IsObjectFileReadable(GetInstanceID());
}

void* Texture::GetNativeTexturePtr() const
{
    GfxDevice* device = GetGfxDevice();
    return device != nullptr ? device->GetNativeTexturePointer(m_TextureID) : nullptr;
}

Texture* Texture::FindByTextureID(TextureID texture)
{
    if (s_TextureIdMap == nullptr)
        return nullptr;
    const auto entry = s_TextureIdMap->find(texture);
    return entry != s_TextureIdMap->end() ? entry->second : nullptr;
}

void Texture::RegisterTextureID()
{
    MapTextureID(m_TextureID);
}

// The device hands an id out again only once it was freed, so an entry naming
// another texture is one its owner left behind: the latest holder wins.
void Texture::MapTextureID(TextureID texture)
{
    // Lets a texture register even if the class initialization has not made the map.
    CreateTextureIdMap();
    (*s_TextureIdMap)[texture] = this;
}

void Texture::UnmapTextureID(TextureID texture)
{
    if (s_TextureIdMap == nullptr)
        return;
    const auto entry = s_TextureIdMap->find(texture);
    // Erases only its own entry. If texture A's id 7 was freed and B has since registered under 7,
    // a late call from A leaves B's entry in place.
    if (entry != s_TextureIdMap->end() && entry->second == this)
        s_TextureIdMap->erase(entry);
}

void Texture::Release()
{
    // A count already at 0 is left alone. The step from 1 to 0 destroys the object, so nothing may
    // touch it after this call.
    if (m_ReferenceCount > 0 && --m_ReferenceCount == 0)
        Object::DestroyAndUnregister(this);
}

bool Texture::IsFromArchive() const
{
    // A copy made in memory has no file path to test, so the flag carried over from its original
    // answers for it.
    if (m_CopiedFromArchive)
        return true;
    const std::string file = GetPersistentManager().GetPathOfInstanceID(GetInstanceID());
    // Tests whether the path starts with the archive prefix.
    return file.compare(0, std::strlen(ArchiveFileSystem::kPrefix), ArchiveFileSystem::kPrefix) == 0;
}

// A bundle is downloaded: it streams from its own files, mounted storage and
// what a remap names, but a local path of its choosing could be any file of the device.
bool Texture::RefusesStreamPath()
{
    if (!IsFromArchive())
        return false;
    const core::string_ref streamed(m_StreamData.path.c_str(), m_StreamData.path.size());
    // Compared whole: a byte 0 in the path must not pass for a remap.
    const std::string_view whole(streamed.data(), streamed.size());
    // Refused only when both hold: no remap changes the path, and it would open from local
    // storage.
    if (GetPersistentManager().RemapPath(streamed) != whole || !GetFileSystem().OpensFromLocalStorage(streamed))
        return false;
    if (!m_ReportedRefusedStreamPath)
    {
        // Reported once per texture, however often the load is tried. WaitForAsyncLoad reads the
        // flag as well, to leave out its own message.
        m_ReportedRefusedStreamPath = true;
        const std::string message = std::string("Cannot stream the texture's data from '") + m_StreamData.path.c_str() +
                                    "': a file from an archive may not name a local path";
        LogWithContext(message.c_str(), kLogError, *this);
    }
    return true;
}

bool Texture::StartAsyncLoad(int32_t firstMip, int32_t flag)
{
    if (m_StreamData.path.empty() || RefusesStreamPath())
        return false;
    // A second request would overwrite the handles of the one still running, which
    // FinishPendingLoad needs.
    if (!IsAsyncLoadDone())
        return false;
    const TextureAsyncLoaderHooks& loader = GetTextureAsyncLoaderHooks();
    if (loader.createRequest == nullptr)
        return false;
    {
        // Cleared before the request exists, since the loader may signal before createRequest
        // returns. Clearing afterwards could erase that signal and leave a waiter blocked for
        // good.
        std::lock_guard<std::mutex> guard(GetAsyncLoadSignal().lock);
        m_AsyncReadComplete = false;
        m_AsyncUploadComplete = false;
    }
    TextureAsyncLoadHandles handles;
    if (!loader.createRequest(*this, firstMip, flag, handles))
        return false;
    m_PendingLoad = handles;
    return true;
}

bool Texture::IsAsyncLoadDone() const
{
    if (!m_PendingLoad.IsPending())
        return true;
    const TextureAsyncLoaderHooks& loader = GetTextureAsyncLoaderHooks();
    // Without an isComplete hook a pending load counts as unfinished.
    return loader.isComplete != nullptr && loader.isComplete(m_PendingLoad);
}

void Texture::MarkAsyncReadDone()
{
    TextureAsyncLoadSignal& signal = GetAsyncLoadSignal();
    {
        // Setting the flag under the lock keeps a waiter from testing it, finding it false and
        // then sleeping through the notification.
        std::lock_guard<std::mutex> guard(signal.lock);
        m_AsyncReadComplete = true;
    }
    // Wakes all waiters, because the condition is shared: a single wake-up could go to a thread
    // waiting for another texture.
    signal.changed.notify_all();
}

void Texture::MarkAsyncUploadDone()
{
    TextureAsyncLoadSignal& signal = GetAsyncLoadSignal();
    {
        std::lock_guard<std::mutex> guard(signal.lock);
        m_AsyncUploadComplete = true;
    }
    signal.changed.notify_all();
}

// Lets a texture be destroyed without waiting for its load. It must run before
// CleanupBeforeDestroy, which then leaves the id to the loader. False means there was no
// unfinished load to hand over, and the texture keeps its id and frees it itself.
bool Texture::HandPendingLoadToLoader()
{
    const TextureAsyncLoaderHooks& loader = GetTextureAsyncLoaderHooks();
    if (!m_PendingLoad.IsPending() || loader.deleteAfterLoad == nullptr || (loader.isComplete != nullptr && loader.isComplete(m_PendingLoad)))
        return false;
    loader.deleteAfterLoad(m_PendingLoad, m_TextureID);
    m_PendingLoad = {};
    m_TextureIDHandedToLoader = true;
    return true;
}

// True means a load had been started and has been waited for; it does not tell whether the data
// arrived. The id is registered even when no load is pending.
bool Texture::WaitForAsyncLoad()
{
    if (m_StreamData.path.empty())
        return false;
    RegisterTextureID();
    if (!m_PendingLoad.IsPending())
    {
        // A refused path was reported already.
        if (!m_ReportedRefusedStreamPath)
            LogWithContext("No texture data available. Please mark the texture readable or don't instantiate it.", kLogError, *this);
        return false;
    }
    FinishPendingLoad();
    return true;
}

void Texture::FinishPendingLoad()
{
    const TextureAsyncLoaderHooks& loader = GetTextureAsyncLoaderHooks();
    if (!m_PendingLoad.IsPending() || (loader.isComplete != nullptr && loader.isComplete(m_PendingLoad)))
        return;

    TextureAsyncLoadSignal& signal = GetAsyncLoadSignal();
    // A load without a read job has no read to signal, so waiting for one would never end.
    if (m_PendingLoad.readJob != 0)
    {
        std::unique_lock<std::mutex> guard(signal.lock);
        signal.changed.wait(guard, [this] { return m_AsyncReadComplete; });
    }
    // Called with the lock released, because completing the upload may lead to
    // MarkAsyncUploadDone, which takes the same non-recursive mutex.
    if (loader.completeUpload != nullptr)
        loader.completeUpload(m_PendingLoad);
    std::unique_lock<std::mutex> guard(signal.lock);
    // Returns at once if the upload was marked done in the meantime, since the flag is tested
    // before sleeping.
    signal.changed.wait(guard, [this] { return m_AsyncUploadComplete; });
}

void Texture::SetMasterTextureLimit(int32_t limit, bool reapply)
{
    if (limit == s_Globals.masterTextureLimit)
        return;
    s_Globals.masterTextureLimit = limit;
    // Without reapply the limit is only stored, and textures already on the device stay as they
    // are.
    if (!reapply)
        return;

    dynamic_array<Object*> found(MemLabelId::TempAlloc);
    Object::FindObjectsOfType(Texture::GetTypeInfo(), found, false);
    dynamic_array<Texture*> affected(MemLabelId::TempAlloc);
    for (Object* object : found)
    {
        Texture* texture = static_cast<Texture*>(object);
        // Leaves out textures that ignore the limit, have no mip levels, or could not get their
        // data back after being unloaded.
        if (!texture->IgnoresMasterTextureLimit() && texture->HasMipmaps() && texture->HasReloadableData())
        {
            texture->UnloadFromDevice(false);
            affected.push_back(texture);
        }
    }
    // Everything is unloaded before anything reloads, so peak memory stays low.
    GfxDevice* device = IsGfxDeviceCreated() ? GetGfxDevice() : nullptr;
    // The state returned here must go back to EndTextureReload once all the reloads are done.
    // Without a device the textures still get their ReloadToDevice call, only without this
    // bracket.
    const int32_t deviceState = device != nullptr ? device->BeginTextureReload() : 0;
    for (Texture* texture : affected)
        texture->ReloadToDevice();
    if (device != nullptr)
        device->EndTextureReload(deviceState);
    if (GetTextureReloadHooks().markSpritesForRefresh != nullptr)
        GetTextureReloadHooks().markSpritesForRefresh();
}

int32_t Texture::GetMasterTextureLimit()
{
    return s_Globals.masterTextureLimit;
}

void Texture::SetAnisotropicFilteringMode(int32_t mode, bool force)
{
    // The force argument serves SetGlobalAnisotropicFilteringLimits, where the mode stays the same
    // but its limits have changed.
    if (mode == s_Globals.anisoMode && !force)
        return;
    s_Globals.anisoMode = mode;
    // With the default limits, mode 2 allows 9 to 16, mode 0 pins the level to 1, and other modes
    // allow 1 to 16. The configured minimum thus matters in mode 2 only, but is kept while another
    // mode is active.
    if (mode == 2)
        SetAnisoLimits(s_Globals.anisoMinimum, s_Globals.anisoMaximum);
    else if (mode == 0)
        SetAnisoLimits(1, 1);
    else
        SetAnisoLimits(1, s_Globals.anisoMaximum);
    ApplySamplerSettingsOfEveryTexture();
}

int32_t Texture::GetAnisotropicFilteringMode()
{
    return s_Globals.anisoMode;
}

void Texture::SetGlobalAnisotropicFilteringLimits(int32_t minimum, int32_t maximum)
{
    // A value of -1 restores the default for that end: (4, -1) becomes 4 to 16, which mode 2 uses
    // in full and mode 1 applies as 1 to 16.
    if (minimum == -1)
        minimum = 9;
    if (maximum == -1)
        maximum = 16;
    if (minimum == s_Globals.anisoMinimum && maximum == s_Globals.anisoMaximum)
        return;
    s_Globals.anisoMinimum = minimum;
    s_Globals.anisoMaximum = maximum;
    SetAnisotropicFilteringMode(s_Globals.anisoMode, true);
}
