// gfx resources: textures and surfaces, vertex and index buffers, vertex
// declarations, shaders and the program cache.
#include <epoxy/gl.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "platform/log.h"
#include "render/gfx/device_impl.h"
#include "render/gfx/image_decode.h"

namespace gfx {

namespace {

// Describes a Direct3D pixel format for GL: internal storage, the format and type of locked bytes,
// bytes per texel, and whether alpha must read as 1.
struct PixelFormat {
  GLenum internal, format, type;
  uint32_t bytes;
  bool noAlpha;
};

// Returns false for formats this layer does not handle as plain pixels, including the block
// formats, which BlockInfo covers.
bool FormatInfo(D3DFORMAT f, PixelFormat* p) {
  switch (f) {
    // Stored as sized RGBA8. Unsized RGBA uploaded as BGRA would be stored
    // in Direct3D's byte order (BGRA8), which llvmpipe's linear rasteriser
    // wants, but llvmpipe filters BGRA8 textures through another path whose
    // LINEAR samples differ by 1 in a few pixels: not invisible, so not used.
    case D3DFMT_A8R8G8B8: *p = {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, 4, false}; return true;
    // X8R8G8B8 uses the same bytes as A8R8G8B8; its unused byte is hidden by an alpha swizzle at
    // creation.
    case D3DFMT_X8R8G8B8: *p = {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, 4, true}; return true;
    // In a 16-bit word, GL's RGB 5_6_5 keeps red in the high bits, as R5G6B5 does.
    case D3DFMT_R5G6B5: *p = {GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 2, true}; return true;
    // BGRA with 1_5_5_5_REV puts blue in bits 0–4, green in 5–9, red in 10–14 and alpha in bit 15,
    // the A1R5G5B5 layout.
    case D3DFMT_A1R5G5B5:
      *p = {GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, 2, false};
      return true;
    // X1R5G5B5 shares that layout; its top bit is ignored through the alpha swizzle.
    case D3DFMT_X1R5G5B5:
      *p = {GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, 2, true};
      return true;
    // BGRA with 4_4_4_4_REV puts blue in the low nibble and alpha in the high one, as A4R4G4B4
    // does.
    case D3DFMT_A4R4G4B4:
      *p = {GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, 2, false};
      return true;
    default: return false;
  }
}

// The side is halved per level and never drops below 1: 300 is 37 at level 3 and 1 at level 9.
uint32_t LevelSize(uint32_t s, uint32_t level) { return std::max(1u, s >> level); }

// S3TC formats: 4 x 4 pixel blocks of 8 (DXT1) or 16 (DXT5) bytes. Locked
// memory holds rows of blocks, as Direct3D lays them out. DXT1 is read as
// opaque colour (what video codecs such as HAP store in it), so black
// three-colour texels stay black where Direct3D would make them transparent.
struct BlockFormat {
  GLenum internal;
  uint32_t blockBytes;
};

// DXT1 and DXT5 are the only block formats known here.
bool BlockInfo(D3DFORMAT f, BlockFormat* b) {
  switch (f) {
    case D3DFMT_DXT1: *b = {GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 8}; return true;
    case D3DFMT_DXT5: *b = {GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 16}; return true;
    default: return false;
  }
}

// Blocks needed to cover a side, rounding up: 5 pixels need 2 blocks and 1 pixel needs 1.
uint32_t Blocks(uint32_t pixels) { return (pixels + 3) / 4; }

}  // namespace

// ---------------------------------------------------------------------------
// Textures and surfaces

Texture::~Texture() {
  // Recorded layers that read this texture are drawn while it exists.
  if (device_) device_->Impl()->ForgetTexture(this);
  // The texture's bytes go back to the device's count before its GL name is deleted.
  ReturnBytes();
  // Level surfaces belong to the texture; their back pointers are cleared before delete so their
  // destructors skip GL deletion, and the shared name is deleted once below.
  for (Surface* s : surfaces_) {
    if (!s) continue;
    s->texture_ = nullptr;
    s->device_ = nullptr;
    delete s;
  }
  if (device_ && name_) glDeleteTextures(1, &name_);
}

// The subtraction is clamped at the device's count so it cannot wrap below zero, and bytes_ is
// zeroed so a second call returns nothing.
void Texture::ReturnBytes() {
  if (device_ && bytes_) device_->Impl()->textureBytes -= std::min(bytes_, device_->Impl()->textureBytes);
  bytes_ = 0;
}

// Drops the GL objects but keeps the C++ object; the surfaces lose the texture name too, so later
// locks fail with INVALIDCALL.
void Texture::Orphan() {
  ReturnBytes();
  if (name_) glDeleteTextures(1, &name_);
  name_ = 0;
  for (Surface* s : surfaces_)
    if (s) s->glTexture_ = 0;
}

// ownsTexture_ decides whether the texture name is this surface's to delete; level surfaces share
// their texture's name.
Surface::~Surface() {
  if (device_ && renderbuffer_) glDeleteRenderbuffers(1, &renderbuffer_);
  if (device_ && ownsTexture_ && glTexture_) glDeleteTextures(1, &glTexture_);
}

void Surface::Orphan() {
  if (renderbuffer_) glDeleteRenderbuffers(1, &renderbuffer_);
  if (ownsTexture_ && glTexture_) glDeleteTextures(1, &glTexture_);
  // Zeroed so a later destructor does not delete the same names again.
  renderbuffer_ = glTexture_ = 0;
}

// Level sizes follow LevelSize, so level 2 of a 100x30 texture reports 25x7.
HRESULT Texture::GetLevelDesc(uint32_t level, D3DSURFACE_DESC* d) const {
  if (level >= levels_ || !d) return D3DERR_INVALIDCALL;
  *d = {format_, D3DRTYPE_SURFACE, usage_, pool_, LevelSize(width_, level), LevelSize(height_, level)};
  return D3D_OK;
}

HRESULT Texture::GetSurfaceLevel(uint32_t level, Surface** out) {
  if (level >= levels_ || !out || !device_) return D3DERR_INVALIDCALL;
  // Grows the list to levels_ on demand; CreateTexture has normally sized it already.
  if (surfaces_.size() < levels_) surfaces_.resize(levels_, nullptr);
  Surface*& s = surfaces_[level];
  // Each level's surface is made once and cached; it shares the texture's GL name and records its
  // own level and size.
  if (!s) {
    s = new Surface(device_);
    s->texture_ = this;
    s->level_ = level;
    s->width_ = LevelSize(width_, level);
    s->height_ = LevelSize(height_, level);
    s->format_ = format_;
    s->glTexture_ = name_;
  }
  // Every successful call adds a reference to the texture; the caller releases the surface
  // afterwards, as LockRect below does.
  AddRef();
  *out = s;
  return D3D_OK;
}

// Locks through the level's surface, which holds the lock state and stays cached after the
// temporary reference is released.
HRESULT Texture::LockRect(uint32_t level, D3DLOCKED_RECT* locked, const RECT* rect, uint32_t flags) {
  Surface* s = nullptr;
  HRESULT hr = GetSurfaceLevel(level, &s);
  if (FAILED(hr)) return hr;
  hr = s->LockRect(locked, rect, flags);
  s->Release();
  return hr;
}

HRESULT Texture::UnlockRect(uint32_t level) {
  // A level that was never locked has no surface, so unlocking it fails.
  if (level >= levels_ || level >= surfaces_.size() || !surfaces_[level]) return D3DERR_INVALIDCALL;
  return surfaces_[level]->UnlockRect();
}

// Surfaces without a texture report themselves as default-pool render targets, and depth surfaces
// as depth-stencil.
HRESULT Surface::GetDesc(D3DSURFACE_DESC* d) const {
  if (!d) return D3DERR_INVALIDCALL;
  *d = {format_, D3DRTYPE_SURFACE, texture_ ? texture_->usage_ : uint32_t(D3DUSAGE_RENDERTARGET),
        texture_ ? texture_->pool_ : D3DPOOL_DEFAULT, width_, height_};
  if (depth_) d->Usage = D3DUSAGE_DEPTHSTENCIL;
  return D3D_OK;
}

namespace {
// Binds a texture on the last stage's unit for uploads and read-backs; the
// device rebinds that stage's texture before the next draw.
void BindScratch(DeviceImpl& I, GLuint name) {
  I.BindTexture(kMaxStages - 1, name);
  I.textureDirty |= 1u << (kMaxStages - 1);
}
}  // namespace

// Hands out a CPU copy of the whole level in lockMem_, read back from GL unless the lock discards;
// writes reach GL only at UnlockRect.
HRESULT Surface::LockRect(D3DLOCKED_RECT* locked, const RECT* rect, uint32_t flags) {
  // Only one lock at a time; depth surfaces and surfaces whose texture was orphaned cannot be
  // locked.
  if (!locked || locked_ || depth_ || !device_ || !glTexture_) return D3DERR_INVALIDCALL;
  // With no rectangle the whole level is locked; a given rectangle must be non-empty and inside
  // the level, so {0,0,64,32} is the whole of a 64x32 surface.
  RECT r = rect ? *rect : RECT{0, 0, int32_t(width_), int32_t(height_)};
  if (r.left < 0 || r.top < 0 || r.right <= r.left || r.bottom <= r.top ||
      uint32_t(r.right) > width_ || uint32_t(r.bottom) > height_)
    return D3DERR_INVALIDCALL;
  DeviceImpl& I = *device_->Impl();
  BlockFormat bf;
  if (BlockInfo(format_, &bf)) {
    // Block formats lock whole blocks: the rectangle starts on a block edge.
    if (r.left % 4 || r.top % 4) return D3DERR_INVALIDCALL;
    // The pitch is one row of blocks: a 100-pixel-wide DXT5 level has 25 blocks of 16 bytes, 400
    // bytes.
    const size_t pitch = size_t(Blocks(width_)) * bf.blockBytes;
    // The block copy is filled only when no valid copy exists; after the first unlock,
    // shadowValid_ keeps it for later locks.
    if (!shadowValid_) {
      lockMem_.assign(pitch * Blocks(height_), 0);
      if (!(flags & D3DLOCK_DISCARD)) {
        BindScratch(I, glTexture_);
        // Reads the compressed blocks as stored, rows of blocks one after another, the layout
        // lockMem_ has.
        glGetCompressedTexImage(GL_TEXTURE_2D, level_, lockMem_.data());
      }
    }
    lockRect_ = r;
    locked_ = true;
    lockReadOnly_ = (flags & D3DLOCK_READONLY) != 0;
    locked->Pitch = int32_t(pitch);
    // pBits points at the block holding the rectangle's corner: with a 400-byte pitch, left 8 and
    // top 4 give 1*400 + 2*16 = 432.
    locked->pBits = lockMem_.data() + size_t(r.top / 4) * pitch + size_t(r.left / 4) * bf.blockBytes;
    return D3D_OK;
  }
  PixelFormat pf;
  // A format with no known layout cannot be locked.
  if (!FormatInfo(format_, &pf)) return D3DERR_INVALIDCALL;
  // Rows are packed: the pitch is width times bytes per texel, so 640 for a 160-wide A8R8G8B8
  // level.
  size_t pitch = size_t(width_) * pf.bytes;
  // Render targets are always read back, since draws can change them between locks; surfaces
  // without a texture count as render targets.
  bool renderTarget = !texture_ || (texture_->usage_ & D3DUSAGE_RENDERTARGET);
  I.Materialize(this);
  if (!shadowValid_ || renderTarget) {
    lockMem_.resize(pitch * height_);
    if (!(flags & D3DLOCK_DISCARD)) {
      I.BeforeCpuAccess(glTexture_);
      BindScratch(I, glTexture_);
      // Reads the whole level into lockMem_ in the client format and type from FormatInfo.
      glGetTexImage(GL_TEXTURE_2D, level_, pf.format, pf.type, lockMem_.data());
    }
  }
  lockRect_ = r;
  locked_ = true;
  lockReadOnly_ = (flags & D3DLOCK_READONLY) != 0;
  locked->Pitch = int32_t(pitch);
  // pBits points at the rectangle's first texel: left 10 and top 3 with pitch 640 give 3*640 +
  // 10*4 = 1960.
  locked->pBits = lockMem_.data() + size_t(r.top) * pitch + size_t(r.left) * pf.bytes;
  return D3D_OK;
}

// The lock ends even when the upload below cannot happen.
HRESULT Surface::UnlockRect() {
  if (!locked_) return D3DERR_INVALIDCALL;
  locked_ = false;
  if (!device_ || !glTexture_) return D3DERR_INVALIDCALL;
  BlockFormat bf;
  if (BlockInfo(format_, &bf)) {
    // A read-only lock uploads nothing but still marks the copy valid.
    if (!lockReadOnly_) {
      device_->Impl()->WillWrite(this);
      // The whole level goes up: block rows are not addressable by GL's
      // unpack row length.
      BindScratch(*device_->Impl(), glTexture_);
      // Uploads the full level from lockMem_, whose size is exactly the level's block count times
      // the block size.
      glCompressedTexSubImage2D(GL_TEXTURE_2D, level_, 0, 0, width_, height_, bf.internal,
                                GLsizei(lockMem_.size()), lockMem_.data());
    }
    shadowValid_ = true;
    return D3D_OK;
  }
  PixelFormat pf;
  // LockRect only locks formats FormatInfo knows, so pf is filled here.
  FormatInfo(format_, &pf);
  bool renderTarget = !texture_ || (texture_->usage_ & D3DUSAGE_RENDERTARGET);
  if (!lockReadOnly_) {
    DeviceImpl& I = *device_->Impl();
    I.WillWrite(this);
    I.BeforeCpuAccess(glTexture_);
    BindScratch(I, glTexture_);
    const RECT& r = lockRect_;
    // A row length equal to the surface width lets GL step over whole lockMem_ rows while taking
    // only the rectangle; it is reset to 0 afterwards so other uploads read packed rows.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, width_);
    // The source pointer is the rectangle's corner in lockMem_, the same offset LockRect handed
    // out as pBits.
    glTexSubImage2D(GL_TEXTURE_2D, level_, r.left, r.top, r.right - r.left, r.bottom - r.top,
                    pf.format, pf.type,
                    lockMem_.data() + size_t(r.top) * width_ * pf.bytes + size_t(r.left) * pf.bytes);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  }
  // Plain textures keep their memory copy so the next lock costs no read-back.
  if (renderTarget) {
    // A render target frees its copy, since draws may change the texture before the next lock.
    lockMem_.clear();
    lockMem_.shrink_to_fit();
    shadowValid_ = false;
  } else {
    shadowValid_ = true;
  }
  return D3D_OK;
}

// Reads the whole surface as 32-bit BGRA words through the read attachment AttachForRead sets;
// block formats and depth surfaces give false.
bool Surface::ReadPixels(std::vector<uint32_t>* argb) const {
  BlockFormat bf;
  if (!argb || depth_ || !device_ || !glTexture_ || BlockInfo(format_, &bf)) return false;
  DeviceImpl& I = *device_->Impl();
  I.Materialize(const_cast<Surface*>(this));
  I.BeforeCpuAccess(glTexture_);
  I.AttachForRead(const_cast<Surface*>(this));
  argb->assign(size_t(width_) * height_, 0);
  glReadPixels(0, 0, width_, height_, GL_BGRA, GL_UNSIGNED_BYTE, argb->data());
  // Formats without alpha have alpha forced to 0xFF, whatever the stored bits hold.
  if (format_ == D3DFMT_X8R8G8B8 || format_ == D3DFMT_X1R5G5B5 || format_ == D3DFMT_R5G6B5)
    for (auto& p : *argb) p |= 0xFF000000u;
  // Any pending GL error, not only one raised by this read, makes the result false.
  return glGetError() == GL_NO_ERROR;
}

// Reads one texel the same way; out-of-range coordinates and unreadable surfaces give 0, the same
// value as a transparent black texel.
uint32_t Surface::ReadPixel(uint32_t x, uint32_t y) const {
  BlockFormat bf;
  if (x >= width_ || y >= height_ || depth_ || !device_ || !glTexture_ || BlockInfo(format_, &bf))
    return 0;
  DeviceImpl& I = *device_->Impl();
  I.Materialize(const_cast<Surface*>(this));
  I.BeforeCpuAccess(glTexture_);
  I.AttachForRead(const_cast<Surface*>(this));
  uint32_t p = 0;
  glReadPixels(x, y, 1, 1, GL_BGRA, GL_UNSIGNED_BYTE, &p);
  if (format_ == D3DFMT_X8R8G8B8 || format_ == D3DFMT_X1R5G5B5 || format_ == D3DFMT_R5G6B5)
    p |= 0xFF000000u;
  return p;
}

// Validates the format and size, works out the mip count and memory, creates the GL texture with
// every level zero-filled, and counts its bytes against the texture memory cap.
HRESULT Device::CreateTexture(uint32_t width, uint32_t height, uint32_t levels, uint32_t usage,
                              D3DFORMAT format, D3DPOOL pool, Texture** out, void*) {
  DeviceImpl& I = *impl_;
  // 16384 caps each side regardless of the GL maximum.
  if (!out || width == 0 || height == 0 || width > 16384 || height > 16384)
    return D3DERR_INVALIDCALL;
  PixelFormat pf{};
  BlockFormat bf{};
  const bool blocks = BlockInfo(format, &bf);
  if (blocks) {
    if (!I.hasS3tc) {
      LogPrintf("ERR: gfx: compressed texture format %d needs S3TC, which this context lacks\n",
                int(format));
      return D3DERR_NOTAVAILABLE;
    }
    // Block textures cannot be render or depth targets.
    if (usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) return D3DERR_INVALIDCALL;
  } else if (!FormatInfo(format, &pf)) {
    LogPrintf("ERR: gfx: texture format %d is not supported\n", int(format));
    return D3DERR_INVALIDCALL;
  }
  // full is the length of the whole mip chain, 1 + floor(log2(largest side)): 300x200 gives 9
  // levels, 300 down to 1.
  uint32_t full = 1;
  while ((std::max(width, height) >> full) > 0) ++full;
  // A count of 0, or more levels than the chain has, gives the full chain.
  if (levels == 0 || levels > full) levels = full;
  if (usage & D3DUSAGE_RENDERTARGET) {
    if (pool != D3DPOOL_DEFAULT) return D3DERR_INVALIDCALL;
  }
  // Each level counts pf.bytes per texel: a 256x256 A8R8G8B8 texture with its full chain counts
  // 4*87381 = 349,524 bytes.
  uint64_t bytes = 0;
  for (uint32_t l = 0; l < levels; ++l)
    bytes += uint64_t(LevelSize(width, l)) * LevelSize(height, l) * pf.bytes;
  const uint64_t cap = TextureMemoryCap();
  // Written as a subtraction from cap so the sum cannot overflow; checking bytes > cap first keeps
  // cap - bytes from wrapping.
  if (bytes > cap || I.textureBytes > cap - bytes) {
    LogPrintf("ERR: gfx: a %ux%u texture needs %llu MiB; %llu MiB of the %llu MiB texture "
              "memory cap are in use\n",
              width, height, static_cast<unsigned long long>((bytes + (1 << 20) - 1) >> 20),
              static_cast<unsigned long long>(I.textureBytes >> 20),
              static_cast<unsigned long long>(cap >> 20));
    return D3DERR_OUTOFVIDEOMEMORY;
  }
  // Old GL errors are drained so the check after creation sees only errors raised by this
  // texture's calls.
  while (glGetError() != GL_NO_ERROR) {
  }
  Texture* t = new Texture(this);
  t->width_ = width;
  t->height_ = height;
  t->levels_ = levels;
  t->format_ = format;
  t->usage_ = usage;
  t->pool_ = pool;
  glGenTextures(1, &t->name_);
  BindScratch(I, t->name_);
  // Base and max level confine sampling to the allocated levels, so a short chain still counts as
  // complete.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, levels - 1);
  // Formats without alpha read alpha as 1 in shaders, whatever the stored bits hold.
  if (pf.noAlpha) glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_A, GL_ONE);
  // New textures start transparent black (render targets included; all-zero
  // blocks are black, transparent in DXT5 and opaque in DXT1).
  if (blocks) {
    // One zero buffer sized for level 0 serves every smaller level.
    std::vector<uint8_t> zero(size_t(Blocks(width)) * Blocks(height) * bf.blockBytes, 0);
    for (uint32_t l = 0; l < levels; ++l) {
      const uint32_t w = LevelSize(width, l), h = LevelSize(height, l);
      glCompressedTexImage2D(GL_TEXTURE_2D, l, bf.internal, w, h, 0,
                             GLsizei(size_t(Blocks(w)) * Blocks(h) * bf.blockBytes), zero.data());
    }
  } else {
    std::vector<uint8_t> zero(size_t(width) * height * pf.bytes, 0);
    for (uint32_t l = 0; l < levels; ++l)
      glTexImage2D(GL_TEXTURE_2D, l, pf.internal, LevelSize(width, l), LevelSize(height, l), 0,
                   pf.format, pf.type, zero.data());
  }
  // GL out-of-memory becomes OUTOFVIDEOMEMORY; other errors are mapped through GFX_GL_ERROR.
  GLenum e = glGetError();
  if (e != GL_NO_ERROR) {
    LogPrintf("ERR: gfx: can't create a %ux%u texture: %s\n", width, height,
              ErrorName(GFX_GL_ERROR(e)));
    // Deleting the texture frees its GL name; bytes_ is still 0, so no memory is returned to the
    // count.
    delete t;
    return e == GL_OUT_OF_MEMORY ? D3DERR_OUTOFVIDEOMEMORY : GFX_GL_ERROR(e);
  }
  // The surface slots are made and the bytes counted only once no step can fail any more.
  t->surfaces_.resize(levels, nullptr);
  t->bytes_ = bytes;
  I.textureBytes += bytes;
  // Zeroed above: transparent black everywhere, already in GL.
  I.KnownUniform(t, format == D3DFMT_A8R8G8B8);
  // The device keeps a set of every live object; LiveObjectCount reports its size.
  I.objects.insert(t);
  *out = t;
  return D3D_OK;
}

// Block formats depend on the context's S3TC support; plain formats depend on FormatInfo alone.
bool Device::SupportsTextureFormat(D3DFORMAT format) const {
  PixelFormat pf;
  BlockFormat bf;
  if (BlockInfo(format, &bf)) return impl_->hasS3tc;
  return FormatInfo(format, &pf);
}

// Decodes a picture file into a new managed A8R8G8B8 texture with a full mip chain, and reports
// the picture's size.
HRESULT Device::CreateTextureFromFileInMemory(const void* data, size_t size, Texture** out,
                                              uint32_t* imageWidth, uint32_t* imageHeight) {
  if (!data || !out || size == 0) return D3DERR_INVALIDCALL;
  // The declared size is checked before decoding: against the largest
  // texture the device makes and against what is left of the texture memory
  // cap (4 bytes a pixel and a third more for the mip chain).
  ImageLimits limits;
  GLint maxSize = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
  // The side limit is the smaller of 8192 and the GL maximum, with 16384 assumed when the query
  // gives nothing usable.
  limits.maxSide = std::min<uint32_t>(kMaxPictureSide, maxSize > 0 ? uint32_t(maxSize) : 16384);
  const uint64_t cap = TextureMemoryCap();
  const uint64_t left = cap > impl_->textureBytes ? cap - impl_->textureBytes : 0;
  // left/4 pixels at 4 bytes each, times 3/4 to leave room for the mips: with 64 MiB left,
  // 67108864/4*3/4 = 12,582,912 pixels, about a 3547-pixel square.
  limits.maxPixels = std::min<uint64_t>(uint64_t(limits.maxSide) * limits.maxSide, left / 4 * 3 / 4);
  std::vector<uint8_t> pixels;
  uint32_t w = 0, h = 0;
  std::string error;
  if (!DecodeImage(data, size, limits, &pixels, &w, &h, &error)) {
    LogPrintf("ERR: gfx: can't decode image: %s\n", error.c_str());
    // Any decode failure, a size over the limits included, is logged and returned as INVALIDCALL.
    return D3DERR_INVALIDCALL;
  }
  Texture* t = nullptr;
  // Levels 0 asks for the full chain; CreateTexture still checks the memory cap on its own.
  HRESULT hr = CreateTexture(w, h, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t);
  if (FAILED(hr)) return hr;
  impl_->WillWriteTexture(t);
  BindScratch(*impl_, t->name_);
  // RGBA bytes as decoded; GL takes them as such and stores the same texel.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, GLsizei(w), GLsizei(h), GL_RGBA, GL_UNSIGNED_BYTE,
                  pixels.data());
  // GL builds the lower levels from level 0; without this call they would stay zero.
  if (t->levels_ > 1) glGenerateMipmap(GL_TEXTURE_2D);
  if (imageWidth) *imageWidth = w;
  if (imageHeight) *imageHeight = h;
  *out = t;
  return D3D_OK;
}

namespace {
// Process-wide and shared by every device.
uint64_t g_textureMemoryCap = 0;  // 0: not set yet

uint64_t DefaultTextureMemoryCap() {
  // The environment variable gives the cap in MiB when it parses to a positive number, so "256"
  // gives 268,435,456 bytes; "0" or text with no digits falls through to the default.
  if (const char* mb = getenv("TARN_TEXTURE_MEMORY_MB")) {
    char* end = nullptr;
    unsigned long long v = strtoull(mb, &end, 10);
    if (end != mb && v > 0) return uint64_t(v) << 20;
  }
  // A quarter of the machine's memory, and never less than 512 MiB.
  long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
  uint64_t total = pages > 0 && page > 0 ? uint64_t(pages) * uint64_t(page) : 0;
  // 16 GiB of memory gives 4 GiB; a failed query gives a total of 0 and so 512 MiB.
  return std::max<uint64_t>(total / 4, uint64_t(512) << 20);
}
}  // namespace

uint64_t TextureMemoryCap() {
  // Computed once on first use; SetTextureMemoryCap(0) makes the next call compute the default
  // again.
  if (!g_textureMemoryCap) g_textureMemoryCap = DefaultTextureMemoryCap();
  return g_textureMemoryCap;
}

// Memory already counted is left alone; only later creations are checked against the new cap.
void SetTextureMemoryCap(uint64_t bytes) { g_textureMemoryCap = bytes; }

uint64_t Device::TextureMemoryInUse() const { return impl_->textureBytes; }
size_t Device::LiveObjectCount() const { return impl_->objects.size(); }

// Depth-stencil surfaces are renderbuffers rather than textures, so LockRect and the pixel reads
// refuse them.
HRESULT Device::CreateDepthStencilSurface(uint32_t width, uint32_t height, D3DFORMAT format,
                                          D3DMULTISAMPLE_TYPE, uint32_t, int, Surface** out,
                                          void*) {
  if (!out || width == 0 || height == 0 || width > 16384 || height > 16384)
    return D3DERR_INVALIDCALL;
  GLenum internal;
  switch (format) {
    case D3DFMT_D24S8: internal = GL_DEPTH24_STENCIL8; break;
    case D3DFMT_D24X8: internal = GL_DEPTH24_STENCIL8; break;
    case D3DFMT_D16: internal = GL_DEPTH24_STENCIL8; break;
    default: return D3DERR_INVALIDCALL;
  }
  // Old GL errors are drained so the check below sees only this renderbuffer's errors.
  while (glGetError() != GL_NO_ERROR) {
  }
  Surface* s = new Surface(this);
  s->depth_ = true;
  s->width_ = width;
  s->height_ = height;
  s->format_ = format;
  glGenRenderbuffers(1, &s->renderbuffer_);
  glBindRenderbuffer(GL_RENDERBUFFER, s->renderbuffer_);
  glRenderbufferStorage(GL_RENDERBUFFER, internal, width, height);
  GLenum e = glGetError();
  if (e != GL_NO_ERROR) {
    delete s;
    return GFX_GL_ERROR(e);
  }
  // New surfaces start with depth 1 and stencil 0 rather than whatever the
  // storage held, so the stencil plane is known to be uniform.
  DeviceImpl& I = *impl_;
  // Clears through the device's draw framebuffer with no colour attachment and this renderbuffer
  // as depth-stencil.
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, I.gl.drawFbo);
  glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
  glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                            s->renderbuffer_);
  // Clears obey the write masks, so both are opened fully and the device's cached mask state is
  // updated to match.
  glDepthMask(GL_TRUE);
  glStencilMask(0xFFFFFFFFu);
  I.gl.depthMask = true;
  I.gl.stWriteMask = 0xFFFFFFFFu;
  // An enabled scissor would limit the clear to part of the surface.
  I.Enable(GL_SCISSOR_TEST, false);
  glClearBufferfi(GL_DEPTH_STENCIL, 0, 1.0f, 0);
  // The framebuffer and mask state changed outside the device's usual path, so target and raster
  // state must be applied again before the next draw.
  I.targetDirty = true;
  I.rasterDirty = true;
  // The whole stencil plane was just cleared, so it is recorded as uniformly 0.
  s->stencilUniform_ = true;
  s->stencilValue_ = 0;
  impl_->objects.insert(s);
  *out = s;
  return D3D_OK;
}

// ---------------------------------------------------------------------------
// Buffers

namespace {
// Buffers keep a full CPU copy in shadow_; a lock hands out a pointer into that copy and records
// the range that UnlockBuffer uploads.
template <class B>
HRESULT LockBuffer(B* b, uint32_t offset, uint32_t size, void** data, uint32_t flags) {
  if (!data || b->locked_ || !b->device_) return D3DERR_INVALIDCALL;
  // Size 0 locks from offset to the end: with length 1000 and offset 200, 800 bytes are locked.
  if (size == 0) {
    if (offset > b->length_) return D3DERR_INVALIDCALL;
    size = b->length_ - offset;
  }
  // The sum is formed in 64 bits so a huge offset plus size cannot wrap past the check.
  if (uint64_t(offset) + size > b->length_) return D3DERR_INVALIDCALL;
  b->lockOffset_ = offset;
  b->lockSize_ = size;
  b->lockDiscard_ = (flags & D3DLOCK_DISCARD) != 0;
  b->locked_ = true;
  *data = b->shadow_.data() + offset;
  return D3D_OK;
}

template <class B>
HRESULT UnlockBuffer(B* b) {
  if (!b->locked_) return D3DERR_INVALIDCALL;
  b->locked_ = false;
  // A buffer orphaned while locked still ends its lock but uploads nothing.
  if (!b->device_ || !b->name_) return D3DERR_INVALIDCALL;
  // Binding to COPY_WRITE_BUFFER leaves the array and element-array bindings untouched.
  glBindBuffer(GL_COPY_WRITE_BUFFER, b->name_);
  // Discarding gives the buffer fresh storage: draws already queued keep the
  // old one, so the GL never waits for them.
  if (b->lockDiscard_) glBufferData(GL_COPY_WRITE_BUFFER, b->length_, nullptr, GL_STREAM_DRAW);
  // Only the locked range is sent from shadow_.
  if (b->lockSize_)
    glBufferSubData(GL_COPY_WRITE_BUFFER, b->lockOffset_, b->lockSize_,
                    b->shadow_.data() + b->lockOffset_);
  return D3D_OK;
}
}  // namespace

HRESULT VertexBuffer::Lock(uint32_t offset, uint32_t size, void** data, uint32_t flags) {
  return LockBuffer(this, offset, size, data, flags);
}
HRESULT VertexBuffer::Unlock() { return UnlockBuffer(this); }
VertexBuffer::~VertexBuffer() {
  if (device_ && name_) glDeleteBuffers(1, &name_);
}
// Deletes the GL storage but keeps the shadow copy; later unlocks then fail.
void VertexBuffer::Orphan() {
  if (name_) glDeleteBuffers(1, &name_);
  name_ = 0;
}

HRESULT IndexBuffer::Lock(uint32_t offset, uint32_t size, void** data, uint32_t flags) {
  return LockBuffer(this, offset, size, data, flags);
}
HRESULT IndexBuffer::Unlock() { return UnlockBuffer(this); }
IndexBuffer::~IndexBuffer() {
  if (device_ && name_) glDeleteBuffers(1, &name_);
}
void IndexBuffer::Orphan() {
  if (name_) glDeleteBuffers(1, &name_);
  name_ = 0;
}

// Vertex data is read only through declarations; a nonzero FVF is accepted with a warning.
HRESULT Device::CreateVertexBuffer(uint32_t length, uint32_t usage, uint32_t fvf, D3DPOOL,
                                   VertexBuffer** out, void*) {
  if (!out || length == 0) return D3DERR_INVALIDCALL;
  if (fvf) impl_->Warn("FVF vertex buffers are not supported; use a vertex declaration");
  VertexBuffer* b = new VertexBuffer(this);
  b->length_ = length;
  b->usage_ = usage;
  // The shadow starts zeroed, while the GL storage of the same length is allocated with no data.
  b->shadow_.assign(length, 0);
  glGenBuffers(1, &b->name_);
  glBindBuffer(GL_COPY_WRITE_BUFFER, b->name_);
  // Dynamic buffers get the STREAM hint and all others STATIC.
  glBufferData(GL_COPY_WRITE_BUFFER, length, nullptr,
               (usage & D3DUSAGE_DYNAMIC) ? GL_STREAM_DRAW : GL_STATIC_DRAW);
  impl_->objects.insert(b);
  *out = b;
  return D3D_OK;
}

HRESULT Device::CreateIndexBuffer(uint32_t length, uint32_t usage, D3DFORMAT format, D3DPOOL,
                                  IndexBuffer** out, void*) {
  // Only 16- and 32-bit index formats are accepted.
  if (!out || length == 0 || (format != D3DFMT_INDEX16 && format != D3DFMT_INDEX32))
    return D3DERR_INVALIDCALL;
  IndexBuffer* b = new IndexBuffer(this);
  b->length_ = length;
  b->usage_ = usage;
  b->format_ = format;
  b->shadow_.assign(length, 0);
  glGenBuffers(1, &b->name_);
  glBindBuffer(GL_COPY_WRITE_BUFFER, b->name_);
  glBufferData(GL_COPY_WRITE_BUFFER, length, nullptr,
               (usage & D3DUSAGE_DYNAMIC) ? GL_STREAM_DRAW : GL_STATIC_DRAW);
  impl_->objects.insert(b);
  *out = b;
  return D3D_OK;
}

// Copies the elements up to the D3DDECL_END marker (stream 0xFF), at most 64 of them, and derives
// the present attributes and the texture coordinate sizes.
HRESULT Device::CreateVertexDeclaration(const D3DVERTEXELEMENT9* e, VertexDeclaration** out) {
  if (!e || !out) return D3DERR_INVALIDCALL;
  VertexDeclaration* d = new VertexDeclaration(this);
  for (int i = 0; i < 64 && e[i].Stream != 0xFF; ++i) {
    const D3DVERTEXELEMENT9& el = e[i];
    // An out-of-range type or stream rejects the whole declaration and frees it.
    if (el.Type >= D3DDECLTYPE_UNUSED || el.Stream >= kMaxStreams) {
      delete d;
      return D3DERR_INVALIDCALL;
    }
    d->elements_.push_back(el);
    int loc = AttribLocation(el.Usage, el.UsageIndex);
    // Elements with no attribute location, or with a packed 10-bit type, stay in elements_ but set
    // no presence bit.
    if (loc < 0 || el.Type == D3DDECLTYPE_UDEC3 || el.Type == D3DDECLTYPE_DEC3N) {
      impl_->Warn("vertex element usage " + std::to_string(el.Usage) + " index " +
                  std::to_string(el.UsageIndex) + " type " + std::to_string(el.Type) +
                  " is not supported and is ignored");
      continue;
    }
    if (el.Usage == D3DDECLUSAGE_POSITIONT) d->pretransformed_ = true;
    // presence_ has one bit per attribute location; ComputeKey reads it.
    d->presence_ |= 1u << loc;
    if (el.Usage == D3DDECLUSAGE_TEXCOORD) {
      static const uint8_t kCount[] = {1, 2, 3, 4, 4, 4, 2, 4, 4, 2, 4, 2, 4, 3, 3, 2, 4};
      d->texSize_[el.UsageIndex] = kCount[el.Type];
    }
  }
  impl_->objects.insert(d);
  *out = d;
  return D3D_OK;
}

// ---------------------------------------------------------------------------
// Shaders

GLuint Compile(GLenum stage, const std::string& src, const std::string& what) {
  // Returns the shader name, or 0 after logging an info log of at most 2047 characters.
  GLuint s = glCreateShader(stage);
  const char* p = src.c_str();
  glShaderSource(s, 1, &p, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  // A shader that fails is deleted here, so callers free only nonzero results.
  if (!ok) {
    char log[2048] = {};
    glGetShaderInfoLog(s, sizeof log, nullptr, log);
    LogPrintf("ERR: gfx: %s shader %s does not compile: %s\n",
              stage == GL_VERTEX_SHADER ? "vertex" : "pixel", what.c_str(), log);
    glDeleteShader(s);
    return 0;
  }
  return s;
}

// Returns the link status; the caller deletes a program that fails to link.
bool Link(GLuint prog, const std::string& what) {
  glLinkProgram(prog);
  GLint ok = 0;
  glGetProgramiv(prog, GL_LINK_STATUS, &ok);
  if (!ok) {
    char log[2048] = {};
    glGetProgramInfoLog(prog, sizeof log, nullptr, log);
    LogPrintf("ERR: gfx: program %s does not link: %s\n", what.c_str(), log);
  }
  return ok != 0;
}

namespace {

// Binds each user vertex input to the location AttribLocation gives its usage and index, the same
// location declarations mark in presence_; bindings take effect at the next link, so this runs
// before Link.
void BindUserAttribs(GLuint prog, const ShaderBase& vs) {
  for (const auto& v : vs.desc_.inputs) {
    int loc = AttribLocation(v.usage, v.usageIndex);
    if (loc >= 0) glBindAttribLocation(prog, loc, v.name.c_str());
  }
}

// Scalars per uniform element, so 16 for a mat4; ints, bools and samplers are flagged as integers,
// and 0 marks types the layer cannot set.
int Components(GLenum type, bool* isInt, bool* sampler) {
  *isInt = *sampler = false;
  switch (type) {
    case GL_FLOAT: return 1;
    case GL_FLOAT_VEC2: return 2;
    case GL_FLOAT_VEC3: return 3;
    case GL_FLOAT_VEC4: return 4;
    case GL_FLOAT_MAT2: return 4;
    case GL_FLOAT_MAT3: return 9;
    case GL_FLOAT_MAT4: return 16;
    case GL_FLOAT_MAT4x3:
    case GL_FLOAT_MAT3x4: return 12;
    case GL_INT:
    case GL_BOOL: *isInt = true; return 1;
    case GL_INT_VEC2:
    case GL_BOOL_VEC2: *isInt = true; return 2;
    case GL_INT_VEC3:
    case GL_BOOL_VEC3: *isInt = true; return 3;
    case GL_INT_VEC4:
    case GL_BOOL_VEC4: *isInt = true; return 4;
    case GL_SAMPLER_2D:
    case GL_SAMPLER_3D:
    case GL_SAMPLER_CUBE:
    case GL_SAMPLER_2D_SHADOW: *isInt = *sampler = true; return 1;
  }
  return 0;
}

}  // namespace

// Rewrites the user source, compiles and links the stage alone to check it and list its settable
// uniforms, then gives the shader a device-wide id that program keys use.
template <class S>
static HRESULT CreateShader(Device* dev, DeviceImpl& I, const ShaderDesc& desc, S* s) {
  s->desc_ = desc;
  std::string error;
  std::string what = desc.debugName.empty() ? std::string("(unnamed)") : desc.debugName;
  if (!RewriteUserShader(s, &error)) {
    LogPrintf("ERR: gfx: shader %s: %s\n", what.c_str(), error.c_str());
    return GFXERR_SHADER;
  }
  // Compile and link the stage alone to check it and list its uniforms.
  ProgramKey k;
  // A zeroed key and no partner stage: this program serves only for checking, and real programs
  // are built per key in BuildProgram.
  std::string src = s->vertex_ ? WrapUserVertexShader(*s, k, nullptr) : WrapUserPixelShader(*s, k, nullptr);
  GLuint sh = Compile(s->vertex_ ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER, src, what);
  if (!sh) return GFXERR_SHADER;
  GLuint prog = glCreateProgram();
  glAttachShader(prog, sh);
  if (s->vertex_) BindUserAttribs(prog, *s);
  bool ok = Link(prog, what);
  ++I.stats.programsCompiled;
  // The shader object can go once the program is linked.
  glDeleteShader(sh);
  if (!ok) {
    glDeleteProgram(prog);
    return GFXERR_SHADER;
  }
  GLint count = 0;
  glGetProgramiv(prog, GL_ACTIVE_UNIFORMS, &count);
  for (GLint i = 0; i < count; ++i) {
    char name[256];
    GLint size = 0;
    GLenum type = 0;
    glGetActiveUniform(prog, i, sizeof name, nullptr, &size, &type, name);
    std::string n = name;
    // Names beginning with tarn_ belong to the layer and gl_ to GL, so users cannot set them.
    if (n.rfind("tarn_", 0) == 0 || n.rfind("gl_", 0) == 0) continue;
    // GL lists arrays as name[0]; the suffix is dropped so users set them by the plain name,
    // "lights[0]" becoming "lights".
    if (n.size() > 3 && n.compare(n.size() - 3, 3, "[0]") == 0) n.resize(n.size() - 3);
    if (n.find('.') != std::string::npos || n.find('[') != std::string::npos) {
      I.Warn("shader " + what + ": uniform " + n + " (struct or block member) is not settable");
      continue;
    }
    ShaderBase::Uniform u;
    u.name = n;
    u.glType = type;
    u.arraySize = size;
    u.components = Components(type, &u.isInt, &u.isSampler);
    if (!u.components) {
      I.Warn("shader " + what + ": uniform " + n + " has a type the layer cannot set");
      continue;
    }
    // Storage holds every element: a vec4[8] uniform gets 32 floats, all 0.
    if (u.isInt) u.ints.assign(size_t(size) * u.components, 0);
    else u.values.assign(size_t(size) * u.components, 0.0f);
    s->uniforms_.push_back(std::move(u));
  }
  // The checking program is deleted; only the uniform list and the id remain.
  glDeleteProgram(prog);
  // Ids grow by one per shader, so a key that names an id refers to a single shader.
  s->id_ = I.nextShaderId++;
  I.objects.insert(s);
  (void)dev;
  return D3D_OK;
}

namespace {
// On any failure the half-made shader is deleted and *out is left untouched.
template <class T>
HRESULT NewShader(Device* dev, DeviceImpl& impl, const ShaderDesc& desc, T** out) {
  if (!out) return D3DERR_INVALIDCALL;
  T* s = new T(dev);
  HRESULT hr = CreateShader(dev, impl, desc, s);
  if (FAILED(hr)) {
    delete s;
    return hr;
  }
  *out = s;
  return D3D_OK;
}
}  // namespace

HRESULT Device::CreateVertexShader(const ShaderDesc& desc, VertexShader** out) {
  return NewShader(this, *impl_, desc, out);
}

HRESULT Device::CreatePixelShader(const ShaderDesc& desc, PixelShader** out) {
  return NewShader(this, *impl_, desc, out);
}

// Linear search by name; a null or unknown name gives -1.
int ShaderBase::GetUniformIndex(const char* name) const {
  if (!name) return -1;
  for (size_t i = 0; i < uniforms_.size(); ++i)
    if (uniforms_[i].name == name) return int(i);
  return -1;
}

// Copies at most count values and never past the uniform's storage; values beyond count keep what
// they held.
HRESULT ShaderBase::SetUniform(int index, const float* data, uint32_t count) {
  if (index < 0 || size_t(index) >= uniforms_.size() || (!data && count)) return D3DERR_INVALIDCALL;
  Uniform& u = uniforms_[index];
  if (u.isInt) {
    size_t n = std::min<size_t>(count, u.ints.size());
    // Float data for an integer uniform is truncated toward zero, so 2.7 gives 2.
    for (size_t i = 0; i < n; ++i) u.ints[i] = int32_t(data[i]);
  } else {
    size_t n = std::min<size_t>(count, u.values.size());
    // Unchanged data keeps the old version, so nothing marks the uniform changed; version 0 means
    // never set, so the first call always counts.
    if (memcmp(u.values.data(), data, n * sizeof(float)) == 0 && u.version) return D3D_OK;
    memcpy(u.values.data(), data, n * sizeof(float));
  }
  // version_ is one counter shared by the shader's uniforms, and each uniform records its value at
  // its last change.
  u.version = ++version_;
  return D3D_OK;
}

HRESULT ShaderBase::SetUniform(const char* name, const float* data, uint32_t count) {
  return SetUniform(GetUniformIndex(name), data, count);
}

// Integer data goes only to integer uniforms; float data uses SetUniform.
HRESULT ShaderBase::SetUniformInt(const char* name, const int32_t* data, uint32_t count) {
  int i = GetUniformIndex(name);
  if (i < 0 || (!data && count)) return D3DERR_INVALIDCALL;
  Uniform& u = uniforms_[i];
  if (!u.isInt) return D3DERR_INVALIDCALL;
  size_t n = std::min<size_t>(count, u.ints.size());
  memcpy(u.ints.data(), data, n * sizeof(int32_t));
  u.version = ++version_;
  return D3D_OK;
}

// Points a sampler uniform at a texture stage; stages at or past kMaxStages fail.
HRESULT ShaderBase::SetSampler(const char* name, uint32_t stage) {
  int i = GetUniformIndex(name);
  if (i < 0 || stage >= uint32_t(kMaxStages) || !uniforms_[i].isSampler) return D3DERR_INVALIDCALL;
  if (uniforms_[i].ints[0] == int32_t(stage) && uniforms_[i].version) return D3D_OK;
  uniforms_[i].ints[0] = int32_t(stage);
  uniforms_[i].version = ++version_;
  return D3D_OK;
}

// ---------------------------------------------------------------------------
// Program cache

void DeviceImpl::ComputeKey(ProgramKey* out) {
  // Built in a local and copied out whole.
  ProgramKey k;
  memset(static_cast<void*>(&k), 0, sizeof k);  // padding too: keys compare as bytes
  const auto& rs = cur.rs;
  VertexDeclaration* d = cur.decl;
  // The shader ids are part of the key, so each pairing of user shaders gets its own program.
  k.vsId = cur.vs ? cur.vs->id_ : 0;
  k.psId = cur.ps ? cur.ps->id_ : 0;
  // Vertex state counts only when the vertex stage is generated; with a user vertex shader these
  // fields stay 0, so changes to them do not create new programs.
  if (!cur.vs) {
    // Needs a vertex declaration whenever no vertex shader is set.
    k.pretransformed = d->pretransformed_;
    // Reads the presence bits at attribute locations 1, 2, 3 and 14.
    k.hasNormal = (d->presence_ >> 1) & 1;
    k.hasColor0 = (d->presence_ >> 2) & 1;
    k.hasColor1 = (d->presence_ >> 3) & 1;
    k.hasPsize = (d->presence_ >> 14) & 1;
    for (int i = 0; i < kMaxStages; ++i) k.texSize[i] = d->texSize_[i];
    // Pretransformed vertices skip lighting.
    k.lighting = rs[D3DRS_LIGHTING] && !k.pretransformed;
    if (k.lighting) {
      k.specular = rs[D3DRS_SPECULARENABLE] != 0;
      k.localViewer = rs[D3DRS_LOCALVIEWER] != 0;
      k.colorVertex = rs[D3DRS_COLORVERTEX] != 0;
      k.diffSrc = rs[D3DRS_DIFFUSEMATERIALSOURCE] & 3;
      k.ambSrc = rs[D3DRS_AMBIENTMATERIALSOURCE] & 3;
      k.specSrc = rs[D3DRS_SPECULARMATERIALSOURCE] & 3;
      k.emisSrc = rs[D3DRS_EMISSIVEMATERIALSOURCE] & 3;
      // Disabled lights have type 0 in the key, so enabling a light or changing its type selects
      // another program.
      for (int i = 0; i < kMaxLights; ++i)
        k.lightType[i] = cur.lightEnable[i] ? uint8_t(cur.light[i].Type) : 0;
    }
    // Normalizing counts only when normals exist.
    k.normalize = rs[D3DRS_NORMALIZENORMALS] != 0 && k.hasNormal;
    k.rangeFog = rs[D3DRS_RANGEFOGENABLE] != 0;
    k.pointScale = rs[D3DRS_POINTSCALEENABLE] != 0;
    k.flat = rs[D3DRS_SHADEMODE] == D3DSHADE_FLAT;
    // The vertex fog mode counts only with fog enabled.
    if (rs[D3DRS_FOGENABLE]) k.fogVertex = rs[D3DRS_FOGVERTEXMODE] & 3;
  }
  k.fogOn = rs[D3DRS_FOGENABLE] != 0;
  if (k.fogOn) k.fogTable = rs[D3DRS_FOGTABLEMODE] & 3;
  for (int i = 0; i < kMaxStages; ++i) {
    // The low 3 bits pick the coordinate set and bits 16–19 the generation mode.
    uint32_t tci = cur.tss[i][D3DTSS_TEXCOORDINDEX];
    k.texIndex[i] = tci & 7;
    if (!cur.vs) {
      k.texGen[i] = uint8_t((tci >> 16) & 0xF);
      if (k.texGen[i] == 4) {
        Warn("SPHEREMAP texture coordinates are not supported");
        k.texGen[i] = 0;
      }
      uint32_t ttf = cur.tss[i][D3DTSS_TEXTURETRANSFORMFLAGS];
      // Count in bits 0–2 with PROJECTED folded into bit 3: COUNT2|PROJECTED gives 2|8 = 10.
      k.texTransform[i] = uint8_t((ttf & 7) | ((ttf & D3DTTFF_PROJECTED) ? 8 : 0));
    }
  }
  if (!cur.ps) {
    for (int i = 0; i < kMaxStages; ++i) {
      const uint32_t* t = cur.tss[i];
      auto& s = k.stage[i];
      s.colorOp = uint8_t(t[D3DTSS_COLOROP]);
      // Out-of-range operations become SELECTARG1; the first DISABLE stage ends the chain, and
      // later stages stay zero in the key.
      if (s.colorOp < D3DTOP_DISABLE || s.colorOp > D3DTOP_LERP) s.colorOp = D3DTOP_SELECTARG1;
      if (s.colorOp == D3DTOP_DISABLE) break;
      s.colorArg0 = uint8_t(t[D3DTSS_COLORARG0]);
      s.colorArg1 = uint8_t(t[D3DTSS_COLORARG1]);
      s.colorArg2 = uint8_t(t[D3DTSS_COLORARG2]);
      s.alphaOp = uint8_t(t[D3DTSS_ALPHAOP]);
      // Alpha operations above LERP also become SELECTARG1.
      if (s.alphaOp > D3DTOP_LERP) s.alphaOp = D3DTOP_SELECTARG1;
      if (s.alphaOp >= D3DTOP_MODULATEALPHA_ADDCOLOR && s.alphaOp <= D3DTOP_BUMPENVMAPLUMINANCE) {
        Warn("texture operation " + std::to_string(s.alphaOp) +
             " is a colour operation; as alpha operation SELECTARG1 is used");
        s.alphaOp = D3DTOP_SELECTARG1;
      }
      s.alphaArg0 = uint8_t(t[D3DTSS_ALPHAARG0]);
      s.alphaArg1 = uint8_t(t[D3DTSS_ALPHAARG1]);
      s.alphaArg2 = uint8_t(t[D3DTSS_ALPHAARG2]);
      s.resultArg = uint8_t(t[D3DTSS_RESULTARG]);
      s.hasTexture = cur.tex[i] != nullptr;
      // PREMODULATE reads the next stage's texture.
      if (i + 1 < kMaxStages) k.stage[i + 1].hasTexture = cur.tex[i + 1] != nullptr;
    }
    k.specularAdd = rs[D3DRS_SPECULARENABLE] != 0;
    k.pointSprite = rs[D3DRS_POINTSPRITEENABLE] != 0;
  }
  if (rs[D3DRS_ALPHATESTENABLE]) {
    uint32_t f = rs[D3DRS_ALPHAFUNC];
    // Invalid compare functions count as ALWAYS; with alpha test off, alphaFunc stays 0.
    k.alphaFunc = uint8_t(f >= D3DCMP_NEVER && f <= D3DCMP_ALWAYS ? f : uint32_t(D3DCMP_ALWAYS));
  }
  // Point sprites matter with a user pixel shader too.
  if (cur.ps && rs[D3DRS_POINTSPRITEENABLE]) k.pointSprite = 1;
  memcpy(static_cast<void*>(out), &k, sizeof k);
}

// Builds and links the program for a key from the current shaders, generating the stage for any
// shader that is missing. A failed build still returns a Program whose name is 0, so the failure
// is cached and that key is not retried.
Program* DeviceImpl::BuildProgram(const ProgramKey& k) {
  auto p = std::make_unique<Program>();
  ShaderBase* vs = cur.vs;
  ShaderBase* ps = cur.ps;
  std::string vsrc = vs ? WrapUserVertexShader(*vs, k, ps) : GenerateVertexShader(k, ps);
  std::string fsrc = ps ? WrapUserPixelShader(*ps, k, vs) : GeneratePixelShader(k, vs);
  std::string what = std::string(vs ? vs->DebugName() : "fixed") + "/" + (ps ? ps->DebugName() : "fixed");
  if (getenv("TARN_GFX_DUMP"))  // for debugging generated programs
    fprintf(stderr, "--- gfx program %s\n%s\n---\n%s\n", what.c_str(), vsrc.c_str(), fsrc.c_str());
  GLuint v = Compile(GL_VERTEX_SHADER, vsrc, what);
  // The fragment stage is skipped when the vertex stage failed.
  GLuint f = v ? Compile(GL_FRAGMENT_SHADER, fsrc, what) : 0;
  ++stats.programsCompiled;
  if (v && f) {
    GLuint prog = glCreateProgram();
    glAttachShader(prog, v);
    glAttachShader(prog, f);
    // User vertex inputs are bound by usage; generated shaders take locations 0–15 by
    // FFAttribName, before linking.
    if (vs) BindUserAttribs(prog, *vs);
    else
      for (int i = 0; i < 16; ++i) glBindAttribLocation(prog, i, FFAttribName(i));
    // Colour output 0 goes to the user shader's named output, or to tarn_fragColor for a generated
    // pixel stage.
    if (ps && !ps->colorOut_.empty()) glBindFragDataLocation(prog, 0, ps->colorOut_.c_str());
    else if (!ps) glBindFragDataLocation(prog, 0, "tarn_fragColor");
    if (Link(prog, what)) {
      p->name = prog;
    } else {
      glDeleteProgram(prog);
    }
  }
  if (v) glDeleteShader(v);
  if (f) glDeleteShader(f);
  // Locations are looked up once; names the program lacks get -1, which glUniform calls ignore.
  if (p->name) {
    GLuint n = p->name;
    auto L = [&](const char* u) { return glGetUniformLocation(n, u); };
    ProgramUniforms& u = p->u;
    u.wv = L("tarn_wv");
    u.wvp = L("tarn_wvp");
    u.normalMat = L("tarn_normalMat");
    u.vp = L("tarn_vp");
    u.posFix = L("tarn_posFix");
    u.lightPos = L("tarn_lightPos");
    u.lightDir = L("tarn_lightDir");
    u.lightDiffuse = L("tarn_lightDiffuse");
    u.lightSpecular = L("tarn_lightSpecular");
    u.lightAmbient = L("tarn_lightAmbient");
    u.lightAtt = L("tarn_lightAtt");
    u.lightSpot = L("tarn_lightSpot");
    u.matDiffuse = L("tarn_matDiffuse");
    u.matAmbient = L("tarn_matAmbient");
    u.matSpecular = L("tarn_matSpecular");
    u.matEmissive = L("tarn_matEmissive");
    u.matPower = L("tarn_matPower");
    u.globalAmbient = L("tarn_globalAmbient");
    u.fog = L("tarn_fog");
    u.fogColor = L("tarn_fogColor");
    u.point = L("tarn_point");
    u.pointScale = L("tarn_pointScale");
    u.texMat = L("tarn_texMat");
    u.tfactor = L("tarn_tfactor");
    u.constant = L("tarn_const");
    u.bump = L("tarn_bump");
    u.bumpL = L("tarn_bumpL");
    u.alphaRef = L("tarn_alphaRef");
    // The program is made current so its sampler uniforms can be set, and gl.program records it
    // for the device's state cache.
    glUseProgram(n);
    gl.program = n;
    for (int i = 0; i < kMaxStages; ++i) {
      std::string s = "tarn_s" + std::to_string(i);
      u.sampler[i] = L(s.c_str());
      // Sampler tarn_sN reads texture unit N, fixed once at build time.
      if (u.sampler[i] >= 0) glUniform1i(u.sampler[i], i);
    }
    ShaderBase* sh[2] = {vs, ps};
    for (int st = 0; st < 2; ++st) {
      if (!sh[st]) continue;
      // userLoc[0] and userLoc[1] hold the vertex and pixel uniform locations in the order of each
      // shader's uniforms_, so the indices match GetUniformIndex.
      for (auto& un : sh[st]->uniforms_) p->userLoc[st].push_back(L(un.name.c_str()));
    }
  }
  // Ownership passes to the caller; ApplyProgram stores it in the cache.
  return p.release();
}

// Drops every cached program built from shader id, deleting its GL program and clearing the
// current program if it is one of them; id 0 stands for a generated stage and is ignored.
void DeviceImpl::ForgetShader(uint32_t id) {
  if (!id) return;
  for (auto it = programs.begin(); it != programs.end();) {
    ProgramKey k;
    // Cache keys are the raw key bytes, so copying them back recovers the shader ids.
    std::memcpy(static_cast<void*>(&k), it->first.data(), std::min(it->first.size(), sizeof k));
    if (k.vsId != id && k.psId != id) {
      ++it;
      continue;
    }
    Program* p = it->second.get();
    if (p == program) {
      program = nullptr;
      // keyDirty marks the key as stale.
      keyDirty = true;
    }
    if (p->name) {
      if (gl.program == p->name) {
        glUseProgram(0);
        gl.program = 0;
      }
      glDeleteProgram(p->name);
    }
    // erase returns the following entry, and the loop continues from it.
    it = programs.erase(it);
  }
}

// Recomputes the key and reuses the current program when the key is unchanged; otherwise it finds
// the program in the cache or builds one. Returns false when that program failed to build.
bool DeviceImpl::ApplyProgram() {
  ProgramKey k;
  memset(static_cast<void*>(&k), 0, sizeof k);
  ComputeKey(&k);
  keyDirty = false;
  // Comparing bytes is valid because ComputeKey zeroes the padding.
  if (program && memcmp(&k, &key, sizeof k) == 0) return program->name != 0;
  key = k;
  // The key's bytes are the map key, so equal state always finds the same entry.
  const std::string_view bytes(reinterpret_cast<const char*>(&key), sizeof key);
  auto it = programs.find(bytes);
  if (it == programs.end())
    it = programs.emplace(std::string(bytes), std::unique_ptr<Program>(BuildProgram(k))).first;
  program = it->second.get();
  return program->name != 0;
}

}  // namespace gfx
