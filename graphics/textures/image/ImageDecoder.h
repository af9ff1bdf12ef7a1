#pragma once

#include <cstddef>
#include <cstdint>

#include "graphics/textures/TextureFormat.h"

// Where decoders read from memory: the bytes not yet read.
struct ImageMemorySource
{
    const uint8_t* data = nullptr;
    size_t remaining = 0;
};

// Copies up to `count` bytes from an ImageMemorySource (the user data) and answers how many.
size_t ReadFromMemory(void* userData, uint8_t* destination, size_t count);

// Reads an image file's header, then decodes it once straight into pixel memory.
// Any failure marks the decoder failed with a size of 0 x 0; a failed decoder does nothing more.
class ImageDecoder
{
public:
    using ReadFunction = size_t (*)(void* userData, uint8_t* destination, size_t count);

    virtual ~ImageDecoder() = default;
    ImageDecoder(const ImageDecoder&) = delete;
    ImageDecoder& operator=(const ImageDecoder&) = delete;

    void Open(void* userData, ReadFunction read)
    {
        m_ReadUserData = userData;
        m_Read = read;
        ReadHeader();
    }
    virtual void ReadHeader() = 0;
    // Rows go to `destination`, `rowBytes` apart, last file row first with `flipVertically`.
    virtual void Decode(uint8_t* destination, int32_t rowBytes, bool flipVertically, TextureFormat format) = 0;

    // The next file bytes; fewer than asked at the end of the data.
    size_t ReadBytes(uint8_t* destination, size_t count) { return m_Read(m_ReadUserData, destination, count); }
    bool IsFailed() const { return m_Failed; }
    int32_t GetWidth() const { return m_Width; }
    int32_t GetHeight() const { return m_Height; }

protected:
    // Decoding from memory: `source` (which must outlive the decoder) feeds the reads.
    explicit ImageDecoder(ImageMemorySource* source)
    {
        m_ReadUserData = source;
        m_Read = &ReadFromMemory;
        m_Failed = source == nullptr || source->data == nullptr;
    }
    void Fail()
    {
        m_Failed = true;
        m_Width = m_Height = 0;
    }

    bool m_Failed = false;
    int32_t m_Width = 0;
    int32_t m_Height = 0;

private:
    void* m_ReadUserData = nullptr;
    ReadFunction m_Read = nullptr;
};

class PngDecoder final : public ImageDecoder
{
public:
    explicit PngDecoder(ImageMemorySource* source) : ImageDecoder(source) {}
    ~PngDecoder() override;
    void ReadHeader() override;
    void Decode(uint8_t* destination, int32_t rowBytes, bool flipVertically, TextureFormat format) override;

private:
    void DestroyLibraryState();

    void* m_Png = nullptr;
    void* m_Info = nullptr;
    // Row pointers of an image too tall for the stack; a member so an error jump can free it.
    uint8_t** m_RowTable = nullptr;
    bool m_StrictCrcChecking = false;
};

class JpegDecoder final : public ImageDecoder
{
public:
    explicit JpegDecoder(ImageMemorySource* source) : ImageDecoder(source) {}
    ~JpegDecoder() override;
    void ReadHeader() override;
    void Decode(uint8_t* destination, int32_t rowBytes, bool flipVertically, TextureFormat format) override;

    struct Library;

private:
    void DestroyLibraryState();

    Library* m_Library = nullptr;
};
