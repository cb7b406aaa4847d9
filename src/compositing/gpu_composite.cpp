// The GPU compositor on Vulkan compute: the device, textures and pipeline, the backdrop
// upload and the panel pass read back as frames.
#include "compositing/gpu_composite.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include <unistd.h>
#include <vulkan/vulkan.h>

#include "compositing/compositing_log.h"
#include "compositing/effects_renderer.h"
#include "compositing/panel_composite_spv.h"
#include "compositing/yuv.h"
#include "platform/process.h"
#include "util/log.h"
#include "util/text.h"

namespace velkaro::compositing {
namespace {

using Clock = std::chrono::steady_clock;
std::uint64_t us_since(Clock::time_point t) {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t).count());
}

constexpr std::uint32_t kWorkgroup = 64;
constexpr std::uint32_t kMaxGroupsPerRow = 32768;

std::string vk_text(VkResult r) {
    switch (r) {
    case VK_ERROR_OUT_OF_HOST_MEMORY: return "out of host memory";
    case VK_ERROR_OUT_OF_DEVICE_MEMORY: return "out of device memory";
    case VK_ERROR_INITIALIZATION_FAILED: return "initialization failed";
    case VK_ERROR_DEVICE_LOST: return "device lost";
    case VK_ERROR_MEMORY_MAP_FAILED: return "memory map failed";
    case VK_ERROR_LAYER_NOT_PRESENT: return "layer not present";
    case VK_ERROR_EXTENSION_NOT_PRESENT: return "extension not present";
    case VK_ERROR_FEATURE_NOT_PRESENT: return "feature not present";
    case VK_ERROR_INCOMPATIBLE_DRIVER: return "incompatible driver";
    case VK_ERROR_TOO_MANY_OBJECTS: return "too many objects";
    case VK_ERROR_FORMAT_NOT_SUPPORTED: return "format not supported";
    default: return fmt::format("Vulkan error {}", static_cast<int>(r));
    }
}

Result<void> vk_check(VkResult r, const char* what) {
    if (r == VK_SUCCESS) return {};
    return fail("{}: {}", what, vk_text(r));
}

#define VK_TRY(expr, what)                                            \
    do {                                                              \
        if (auto _r = vk_check((expr), what); !_r) return std::unexpected(_r.error()); \
    } while (0)

struct Buffer {
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    void* mapped = nullptr;
    VkDeviceSize size = 0;
};

struct Texture {
    VkImage image = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkImageView view = VK_NULL_HANDLE;
    std::uint32_t width = 0, height = 0;
};

// The shader's uniform block (std140, 80 bytes) and one shutter sub-frame (32 bytes).
struct Params {
    float crop[4];
    std::uint32_t src_w, src_h, out_w, out_h;
    std::int32_t panel_x, panel_y;
    std::uint32_t panel_w, panel_h, corner_r;
    float rim_alpha;
    std::uint32_t has_bg, pixel_count, wg_stride, sub_n, p1, p2;
};
struct Sub {
    float crop[4];
    std::int32_t pos[4];
};
static_assert(sizeof(Params) == 80);
static_assert(sizeof(Sub) == 32);

constexpr VkMemoryPropertyFlags kDeviceLocal = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
constexpr VkMemoryPropertyFlags kHostCoherent = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
constexpr VkMemoryPropertyFlags kHostCached = kHostCoherent | VK_MEMORY_PROPERTY_HOST_CACHED_BIT;

// The first memory type that allows `bits` and has every flag of `first`, else of `then`.
std::optional<std::uint32_t> find_memory(const VkPhysicalDeviceMemoryProperties& mem, std::uint32_t bits,
                                         VkMemoryPropertyFlags first, VkMemoryPropertyFlags then) {
    for (VkMemoryPropertyFlags want : {first, then})
        for (std::uint32_t i = 0; i < mem.memoryTypeCount; ++i)
            if ((bits & (1u << i)) && (mem.memoryTypes[i].propertyFlags & want) == want) return i;
    return std::nullopt;
}

// The physical device to use: a discrete or integrated GPU first; a software device
// only when allowed.
Result<VkPhysicalDevice> pick_device(VkInstance instance, bool allow_software, std::string& label,
                                     std::uint32_t& queue_family) {
    std::uint32_t n = 0;
    if (vkEnumeratePhysicalDevices(instance, &n, nullptr) != VK_SUCCESS) n = 0;
    std::vector<VkPhysicalDevice> devices(n);
    if (n > 0 && vkEnumeratePhysicalDevices(instance, &n, devices.data()) < 0) n = 0;
    devices.resize(n);
    auto rank = [](VkPhysicalDeviceType t) {
        switch (t) {
        case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: return 0;
        case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return 1;
        case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: return 2;
        case VK_PHYSICAL_DEVICE_TYPE_CPU: return 3;
        default: return 4;
        }
    };
    VkPhysicalDevice best = VK_NULL_HANDLE;
    int best_rank = 99;
    for (auto d : devices) {
        VkPhysicalDeviceProperties props;
        vkGetPhysicalDeviceProperties(d, &props);
        const int rk = rank(props.deviceType);
        if (rk == 3 && !allow_software) continue;
        std::uint32_t qn = 0;
        vkGetPhysicalDeviceQueueFamilyProperties(d, &qn, nullptr);
        std::vector<VkQueueFamilyProperties> qs(qn);
        vkGetPhysicalDeviceQueueFamilyProperties(d, &qn, qs.data());
        for (std::uint32_t q = 0; q < qn; ++q) {
            if ((qs[q].queueFlags & VK_QUEUE_COMPUTE_BIT) && rk < best_rank) {
                best = d;
                best_rank = rk;
                queue_family = q;
                label = fmt::format("{} / {}", props.deviceName, "Vulkan");
                break;
            }
        }
    }
    if (best == VK_NULL_HANDLE) return fail("no GPU adapter");
    return best;
}

Result<VkInstance> make_instance() {
    VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
    app.pApplicationName = "velkaro";
    app.apiVersion = VK_API_VERSION_1_0;
    VkInstanceCreateInfo ici{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    ici.pApplicationInfo = &app;
    VkInstance instance = VK_NULL_HANDLE;
    if (VkResult r = vkCreateInstance(&ici, nullptr, &instance); r != VK_SUCCESS)
        return fail("no GPU adapter (Vulkan: {})", vk_text(r));
    return instance;
}

}  // namespace

struct GpuCompositor::Impl {
    GpuOptions options;
    std::string label;
    VkInstance instance = VK_NULL_HANDLE;
    VkPhysicalDevice physical = VK_NULL_HANDLE;
    VkPhysicalDeviceMemoryProperties memory_props{};
    VkDevice device = VK_NULL_HANDLE;
    VkQueue queue = VK_NULL_HANDLE;
    std::uint32_t queue_family = 0;
    VkCommandPool pool = VK_NULL_HANDLE;
    VkCommandBuffer cmd = VK_NULL_HANDLE;
    VkFence fence = VK_NULL_HANDLE;
    VkShaderModule shader = VK_NULL_HANDLE;
    VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
    VkPipelineLayout pipeline_layout = VK_NULL_HANDLE;
    VkPipeline pipeline = VK_NULL_HANDLE;
    VkDescriptorPool descriptor_pool = VK_NULL_HANDLE;
    VkDescriptorSet set = VK_NULL_HANDLE;
    VkSampler sampler = VK_NULL_HANDLE;
    // Device buffers the shader reads and writes, and the host-side buffers that fill
    // and empty them.
    Buffer params, subs, yuv, out, yuv_upload, readback, bg_upload;
    Texture bg;
    bool bg_pending = false;   // bg_upload holds a picture not yet copied into the texture
    bool yuv_pending = false;  // yuv_upload holds a frame not yet copied into "yuv"
    bool subs_pending = false;
    Sub sub_records[kMaxShutterSubframes]{};
    std::uint32_t src_w = 0, src_h = 0, out_w = 0, out_h = 0;
    std::size_t yuv_size = 0;
    unsigned threads = 1;
    bool lost = false;

    ~Impl() {
        if (device) {
            vkDeviceWaitIdle(device);
            for (Buffer* b : {&params, &subs, &yuv, &out, &yuv_upload, &readback, &bg_upload}) free_buffer(*b);
            free_texture(bg);
            if (sampler) vkDestroySampler(device, sampler, nullptr);
            if (descriptor_pool) vkDestroyDescriptorPool(device, descriptor_pool, nullptr);
            if (pipeline) vkDestroyPipeline(device, pipeline, nullptr);
            if (pipeline_layout) vkDestroyPipelineLayout(device, pipeline_layout, nullptr);
            if (set_layout) vkDestroyDescriptorSetLayout(device, set_layout, nullptr);
            if (shader) vkDestroyShaderModule(device, shader, nullptr);
            if (fence) vkDestroyFence(device, fence, nullptr);
            if (pool) vkDestroyCommandPool(device, pool, nullptr);
            vkDestroyDevice(device, nullptr);
        }
        if (instance) vkDestroyInstance(instance, nullptr);
    }

    void free_buffer(Buffer& b) {
        if (b.mapped) vkUnmapMemory(device, b.memory);
        if (b.buffer) vkDestroyBuffer(device, b.buffer, nullptr);
        if (b.memory) vkFreeMemory(device, b.memory, nullptr);
        b = {};
    }

    void free_texture(Texture& t) {
        if (t.view) vkDestroyImageView(device, t.view, nullptr);
        if (t.image) vkDestroyImage(device, t.image, nullptr);
        if (t.memory) vkFreeMemory(device, t.memory, nullptr);
        t = {};
    }

    Result<VkDeviceMemory> allocate(const VkMemoryRequirements& req, VkMemoryPropertyFlags first,
                                    VkMemoryPropertyFlags then, const char* what) {
        auto type = find_memory(memory_props, req.memoryTypeBits, first, then);
        if (!type) return fail("no suitable memory for the {} ({} bytes)", what, req.size);
        VkMemoryAllocateInfo alloc{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
        alloc.allocationSize = req.size;
        alloc.memoryTypeIndex = *type;
        VkDeviceMemory memory = VK_NULL_HANDLE;
        if (VkResult r = vkAllocateMemory(device, &alloc, nullptr, &memory); r != VK_SUCCESS)
            return fail("{} memory ({} bytes): {}", what, req.size, vk_text(r));
        return memory;
    }

    // A buffer of at least `size` bytes (a multiple of 4); host-visible ones stay mapped.
    Result<Buffer> make_buffer(VkDeviceSize size, VkBufferUsageFlags usage, VkMemoryPropertyFlags first,
                               VkMemoryPropertyFlags then, bool map, const char* what) {
        Buffer b;
        b.size = std::max<VkDeviceSize>(4, (size + 3) & ~VkDeviceSize{3});
        VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
        info.size = b.size;
        info.usage = usage;
        info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
        if (VkResult r = vkCreateBuffer(device, &info, nullptr, &b.buffer); r != VK_SUCCESS)
            return fail("{} buffer ({} bytes): {}", what, b.size, vk_text(r));
        VkMemoryRequirements req;
        vkGetBufferMemoryRequirements(device, b.buffer, &req);
        auto memory = allocate(req, first, then, what);
        if (!memory) {
            free_buffer(b);
            return std::unexpected(memory.error());
        }
        b.memory = *memory;
        if (VkResult r = vkBindBufferMemory(device, b.buffer, b.memory, 0); r != VK_SUCCESS) {
            free_buffer(b);
            return fail("{} buffer binding: {}", what, vk_text(r));
        }
        if (map) {
            if (VkResult r = vkMapMemory(device, b.memory, 0, VK_WHOLE_SIZE, 0, &b.mapped); r != VK_SUCCESS) {
                free_buffer(b);
                return fail("{} buffer mapping: {}", what, vk_text(r));
            }
            std::memset(b.mapped, 0, b.size);
        }
        return b;
    }

    // The "bg" texture: RGBA 8-bit normalised, one mip level, sampled and copied into.
    Result<Texture> make_texture(std::uint32_t width, std::uint32_t height) {
        Texture t;
        t.width = width;
        t.height = height;
        VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
        info.imageType = VK_IMAGE_TYPE_2D;
        info.format = VK_FORMAT_R8G8B8A8_UNORM;
        info.extent = {width, height, 1};
        info.mipLevels = 1;
        info.arrayLayers = 1;
        info.samples = VK_SAMPLE_COUNT_1_BIT;
        info.tiling = VK_IMAGE_TILING_OPTIMAL;
        info.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
        info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
        info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        if (VkResult r = vkCreateImage(device, &info, nullptr, &t.image); r != VK_SUCCESS)
            return fail("bg texture {}x{}: {}", width, height, vk_text(r));
        VkMemoryRequirements req;
        vkGetImageMemoryRequirements(device, t.image, &req);
        auto memory = allocate(req, kDeviceLocal, 0, "bg texture");
        if (!memory) {
            free_texture(t);
            return std::unexpected(memory.error());
        }
        t.memory = *memory;
        if (VkResult r = vkBindImageMemory(device, t.image, t.memory, 0); r != VK_SUCCESS) {
            free_texture(t);
            return fail("bg texture binding: {}", vk_text(r));
        }
        VkImageViewCreateInfo vi{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
        vi.image = t.image;
        vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
        vi.format = VK_FORMAT_R8G8B8A8_UNORM;
        vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        if (VkResult r = vkCreateImageView(device, &vi, nullptr, &t.view); r != VK_SUCCESS) {
            free_texture(t);
            return fail("bg texture view: {}", vk_text(r));
        }
        return t;
    }

    // Points bind group 0 ("panel_bg") at the six resources of the pass.
    void write_panel_bindings() {
        VkDescriptorBufferInfo buffers[4] = {{params.buffer, 0, VK_WHOLE_SIZE},
                                             {yuv.buffer, 0, VK_WHOLE_SIZE},
                                             {out.buffer, 0, VK_WHOLE_SIZE},
                                             {subs.buffer, 0, VK_WHOLE_SIZE}};
        VkDescriptorImageInfo texture{VK_NULL_HANDLE, bg.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
        VkDescriptorImageInfo samp{sampler, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED};
        VkWriteDescriptorSet w[6];
        for (std::uint32_t i = 0; i < 6; ++i) {
            w[i] = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
            w[i].dstSet = set;
            w[i].dstBinding = i;
            w[i].descriptorCount = 1;
        }
        w[0].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
        w[0].pBufferInfo = &buffers[0];
        w[1].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        w[1].pBufferInfo = &buffers[1];
        w[2].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        w[2].pBufferInfo = &buffers[2];
        w[3].descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
        w[3].pImageInfo = &texture;
        w[4].descriptorType = VK_DESCRIPTOR_TYPE_SAMPLER;
        w[4].pImageInfo = &samp;
        w[5].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
        w[5].pBufferInfo = &buffers[3];
        vkUpdateDescriptorSets(device, 6, w, 0, nullptr);
    }

    Result<void> create_device(std::uint64_t storage_needed) {
        vkGetPhysicalDeviceMemoryProperties(physical, &memory_props);
        VkPhysicalDeviceProperties props;
        vkGetPhysicalDeviceProperties(physical, &props);
        if (storage_needed > props.limits.maxStorageBufferRange)
            return fail("device: a frame needs storage buffers of {} bytes, the device allows {}", storage_needed,
                        props.limits.maxStorageBufferRange);
        const float prio = 1.0f;
        VkDeviceQueueCreateInfo qci{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
        qci.queueFamilyIndex = queue_family;
        qci.queueCount = 1;
        qci.pQueuePriorities = &prio;
        VkDeviceCreateInfo dci{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
        dci.queueCreateInfoCount = 1;
        dci.pQueueCreateInfos = &qci;
        if (VkResult r = vkCreateDevice(physical, &dci, nullptr, &device); r != VK_SUCCESS) {
            device = VK_NULL_HANDLE;
            return fail("device: {}", vk_text(r));
        }
        vkGetDeviceQueue(device, queue_family, 0, &queue);
        return {};
    }

    Result<void> create_pipeline() {
        VkShaderModuleCreateInfo smi{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
        smi.codeSize = sizeof(kPanelCompositeSpv);
        smi.pCode = kPanelCompositeSpv;
        VK_TRY(vkCreateShaderModule(device, &smi, nullptr, &shader), "panel_composite shader");

        const VkDescriptorType types[6] = {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
                                           VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE,
                                           VK_DESCRIPTOR_TYPE_SAMPLER,        VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER};
        VkDescriptorSetLayoutBinding b[6];
        for (std::uint32_t i = 0; i < 6; ++i) {
            b[i] = {};
            b[i].binding = i;
            b[i].descriptorType = types[i];
            b[i].descriptorCount = 1;
            b[i].stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
        }
        VkDescriptorSetLayoutCreateInfo dsl{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
        dsl.bindingCount = 6;
        dsl.pBindings = b;
        VK_TRY(vkCreateDescriptorSetLayout(device, &dsl, nullptr, &set_layout), "panel_bgl");
        VkPipelineLayoutCreateInfo pli{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
        pli.setLayoutCount = 1;
        pli.pSetLayouts = &set_layout;
        VK_TRY(vkCreatePipelineLayout(device, &pli, nullptr, &pipeline_layout), "panel_pl");
        VkComputePipelineCreateInfo cpi{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
        cpi.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
        cpi.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
        cpi.stage.module = shader;
        cpi.stage.pName = "main";
        cpi.layout = pipeline_layout;
        VK_TRY(vkCreateComputePipelines(device, VK_NULL_HANDLE, 1, &cpi, nullptr, &pipeline), "panel_composite pipeline");
        return {};
    }

    Result<void> init(std::uint32_t sw, std::uint32_t sh, std::uint32_t ow, std::uint32_t oh) {
        src_w = sw;
        src_h = sh;
        out_w = ow;
        out_h = oh;
        yuv_size = std::size_t{sw} * sh * 3 / 2;
        // Whole quads of pixels: the last invocation writes three full words.
        const std::uint64_t out_bytes = (std::uint64_t{ow} * oh + 3) / 4 * 12;

        auto inst = make_instance();
        if (!inst) return std::unexpected(inst.error());
        instance = *inst;
        auto dev = pick_device(instance, options.allow_software, label, queue_family);
        if (!dev) return std::unexpected(dev.error());
        physical = *dev;
        if (auto r = create_device(std::max<std::uint64_t>((yuv_size + 3) & ~std::size_t{3}, out_bytes)); !r) return r;
        if (auto r = create_pipeline(); !r) return fail("shader/pipeline: {}", r.error().message);

        VkCommandPoolCreateInfo pci{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
        pci.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
        pci.queueFamilyIndex = queue_family;
        VK_TRY(vkCreateCommandPool(device, &pci, nullptr, &pool), "command pool");
        VkCommandBufferAllocateInfo cai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
        cai.commandPool = pool;
        cai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        cai.commandBufferCount = 1;
        VK_TRY(vkAllocateCommandBuffers(device, &cai, &cmd), "command buffer");
        VkFenceCreateInfo fci{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
        VK_TRY(vkCreateFence(device, &fci, nullptr, &fence), "fence");

        VkSamplerCreateInfo si{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};  // "bg bilinear"
        si.magFilter = VK_FILTER_LINEAR;
        si.minFilter = VK_FILTER_LINEAR;
        si.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
        si.addressModeU = si.addressModeV = si.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
        si.maxLod = 0.0f;
        VK_TRY(vkCreateSampler(device, &si, nullptr, &sampler), "bg bilinear sampler");

        const VkBufferUsageFlags storage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
        const VkBufferUsageFlags uniform = VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
        struct BufferPlan {
            Buffer* buffer;
            VkDeviceSize size;
            VkBufferUsageFlags usage;
            VkMemoryPropertyFlags first, then;
            bool map;
            const char* label;
        };
        const BufferPlan plans[] = {
            {&params, sizeof(Params), uniform, kDeviceLocal, 0, false, "params"},
            {&subs, sizeof(Sub) * kMaxShutterSubframes, uniform, kDeviceLocal, 0, false, "shutter subs"},
            {&yuv, yuv_size, storage | VK_BUFFER_USAGE_TRANSFER_DST_BIT, kDeviceLocal, 0, false, "yuv"},
            {&out, out_bytes, storage | VK_BUFFER_USAGE_TRANSFER_SRC_BIT, kDeviceLocal, 0, false, "rgb24 out"},
            {&yuv_upload, yuv_size, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, kHostCoherent, kHostCoherent, true, "yuv upload"},
            {&readback, out_bytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT, kHostCached, kHostCoherent, true, "readback"},
            {&bg_upload, 4, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, kHostCoherent, kHostCoherent, true, "bg upload"},
        };
        for (const BufferPlan& s : plans) {
            auto b = make_buffer(s.size, s.usage, s.first, s.then, s.map, s.label);
            if (!b) return std::unexpected(b.error());
            *s.buffer = *b;
        }
        auto tex = make_texture(1, 1);
        if (!tex) return std::unexpected(tex.error());
        bg = *tex;
        // The 1x1 placeholder is black until the first backdrop arrives.
        static_cast<std::uint32_t*>(bg_upload.mapped)[0] = 0xff000000u;
        bg_pending = true;

        VkDescriptorPoolSize sizes[4] = {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 2},
                                         {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 2},
                                         {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1},
                                         {VK_DESCRIPTOR_TYPE_SAMPLER, 1}};
        VkDescriptorPoolCreateInfo dpi{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
        dpi.maxSets = 1;
        dpi.poolSizeCount = 4;
        dpi.pPoolSizes = sizes;
        VK_TRY(vkCreateDescriptorPool(device, &dpi, nullptr, &descriptor_pool), "descriptor pool");
        VkDescriptorSetAllocateInfo dai{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
        dai.descriptorPool = descriptor_pool;
        dai.descriptorSetCount = 1;
        dai.pSetLayouts = &set_layout;
        VK_TRY(vkAllocateDescriptorSets(device, &dai, &set), "panel_bg");
        write_panel_bindings();
        return {};
    }

    void record_backdrop_upload() {
        VkImageMemoryBarrier to_dst{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
        to_dst.srcAccessMask = 0;
        to_dst.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        to_dst.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;  // the whole picture is replaced
        to_dst.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
        to_dst.srcQueueFamilyIndex = to_dst.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        to_dst.image = bg.image;
        to_dst.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0,
                             nullptr, 1, &to_dst);
        VkBufferImageCopy region{};
        region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        region.imageExtent = {bg.width, bg.height, 1};
        vkCmdCopyBufferToImage(cmd, bg_upload.buffer, bg.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
        VkImageMemoryBarrier to_read = to_dst;
        to_read.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        to_read.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
        to_read.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
        to_read.newLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
        vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 0, nullptr, 0,
                             nullptr, 1, &to_read);
    }

    // One pass over prm.pixel_count pixels: pending uploads, the dispatch, and the copy of
    // the first dst.size() bytes of "rgb24 out" into dst. `copy_us` is the host copy.
    Result<void> dispatch(Params prm, std::span<std::uint8_t> dst, std::uint64_t& copy_us) {
        if (lost) return fail("GPU device lost");
        const std::uint32_t quads = static_cast<std::uint32_t>((std::uint64_t{prm.pixel_count} + 3) / 4);
        const std::uint32_t groups = std::max<std::uint32_t>(1, (quads + kWorkgroup - 1) / kWorkgroup);
        prm.wg_stride = std::min(groups, kMaxGroupsPerRow);
        const std::uint32_t rows = (groups + prm.wg_stride - 1) / prm.wg_stride;
        const VkDeviceSize copy_len = std::min<VkDeviceSize>((dst.size() + 3) & ~std::size_t{3}, out.size);

        VK_TRY(vkResetCommandBuffer(cmd, 0), "command buffer reset");
        VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
        begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        VK_TRY(vkBeginCommandBuffer(cmd, &begin), "command buffer begin");
        if (bg_pending) record_backdrop_upload();
        if (yuv_pending) {
            VkBufferCopy c{0, 0, yuv.size};
            vkCmdCopyBuffer(cmd, yuv_upload.buffer, yuv.buffer, 1, &c);
        }
        vkCmdUpdateBuffer(cmd, params.buffer, 0, sizeof prm, &prm);
        if (subs_pending) vkCmdUpdateBuffer(cmd, subs.buffer, 0, sizeof sub_records, sub_records);
        VkMemoryBarrier to_shader{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
        to_shader.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        to_shader.dstAccessMask = VK_ACCESS_UNIFORM_READ_BIT | VK_ACCESS_SHADER_READ_BIT;
        vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 1, &to_shader,
                             0, nullptr, 0, nullptr);
        vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
        vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline_layout, 0, 1, &set, 0, nullptr);
        vkCmdDispatch(cmd, prm.wg_stride, rows, 1);
        VkMemoryBarrier to_copy{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
        to_copy.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
        to_copy.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
        vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 1, &to_copy, 0,
                             nullptr, 0, nullptr);
        if (copy_len > 0) {
            VkBufferCopy c{0, 0, copy_len};
            vkCmdCopyBuffer(cmd, out.buffer, readback.buffer, 1, &c);
        }
        VkMemoryBarrier to_host{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
        to_host.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        to_host.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
        vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &to_host, 0, nullptr,
                             0, nullptr);
        VK_TRY(vkEndCommandBuffer(cmd), "command buffer end");

        VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
        submit.commandBufferCount = 1;
        submit.pCommandBuffers = &cmd;
        VK_TRY(vkResetFences(device, 1, &fence), "fence reset");
        if (VkResult r = vkQueueSubmit(queue, 1, &submit, fence); r != VK_SUCCESS) {
            if (r == VK_ERROR_DEVICE_LOST) lost = true;
            return fail("GPU submit: {}", vk_text(r));
        }
        const auto ns = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(options.wait_timeout).count());
        const VkResult w = vkWaitForFences(device, 1, &fence, VK_TRUE, ns);
        if (w == VK_TIMEOUT) {
            // The device may still run this pass; the compositor is not used again.
            lost = true;
            logger()->error("[GPU-Composite] frame did not finish within {} ms", options.wait_timeout.count());
            return fail("GPU wait timed out after {} ms", options.wait_timeout.count());
        }
        if (w != VK_SUCCESS) {
            lost = true;
            return fail("GPU wait: {}", vk_text(w));
        }
        bg_pending = yuv_pending = subs_pending = false;
        const auto copy_start = Clock::now();
        std::memcpy(dst.data(), readback.mapped, std::min<std::size_t>(dst.size(), readback.size));
        copy_us = us_since(copy_start);
        return {};
    }
};

GpuCompositor::GpuCompositor(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
GpuCompositor::~GpuCompositor() = default;
const std::string& GpuCompositor::label() const { return impl_->label; }
std::uint32_t GpuCompositor::src_width() const { return impl_->src_w; }
std::uint32_t GpuCompositor::src_height() const { return impl_->src_h; }

Result<std::unique_ptr<GpuCompositor>> GpuCompositor::create(std::uint32_t src_w, std::uint32_t src_h,
                                                             std::uint32_t out_w, std::uint32_t out_h, unsigned threads,
                                                             GpuOptions options) {
    if (src_w == 0 || src_h == 0 || (src_w & 1) || (src_h & 1))
        return fail("yuv420p needs an even source size, got {}x{}", src_w, src_h);
    if (out_w == 0 || out_h == 0) return fail("empty output");
    // The shader indexes pixels and words with 32-bit integers.
    if (std::uint64_t{out_w} * out_h * 3 / 4 >= 0xFFFFFFFFull || std::uint64_t{src_w} * src_h * 3 / 2 >= 0xFFFFFFFFull)
        return fail("device: frame of {}x{} -> {}x{} is too large", src_w, src_h, out_w, out_h);
    auto impl = std::make_unique<Impl>();
    impl->options = options;
    impl->threads = std::max(threads, 1u);
    if (auto r = impl->init(src_w, src_h, out_w, out_h); !r) return std::unexpected(r.error());
    return std::unique_ptr<GpuCompositor>(new GpuCompositor(std::move(impl)));
}

Result<void> GpuCompositor::upload_backdrop(std::span<const std::uint8_t> rgb, std::uint32_t width, std::uint32_t height) {
    Impl& m = *impl_;
    if (m.lost) return fail("GPU device lost");
    width = std::max<std::uint32_t>(width, 1);
    height = std::max<std::uint32_t>(height, 1);
    const std::size_t texels = std::size_t{width} * height;
    if (rgb.size() < texels * 3) return fail("backdrop buffer {} < {}x{}x3", rgb.size(), width, height);
    // Nothing is in flight between calls (each pass is waited for), so the texture and
    // the staging buffer can be replaced here.
    if (width != m.bg.width || height != m.bg.height) {
        auto t = m.make_texture(width, height);
        if (!t) return std::unexpected(t.error());
        m.free_texture(m.bg);
        m.bg = *t;
        m.write_panel_bindings();
    }
    if (m.bg_upload.size < texels * 4) {
        auto b = m.make_buffer(texels * 4, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, kHostCoherent, kHostCoherent, true,
                                  "bg upload");
        if (!b) return std::unexpected(b.error());
        m.free_buffer(m.bg_upload);
        m.bg_upload = *b;
    }
    auto* words = static_cast<std::uint32_t*>(m.bg_upload.mapped);
    for (std::size_t i = 0; i < texels; ++i)
        words[i] = rgb[3 * i] | (std::uint32_t{rgb[3 * i + 1]} << 8) | (std::uint32_t{rgb[3 * i + 2]} << 16) | 0xff000000u;
    m.bg_pending = true;
    return {};
}

Result<FrameTimings> GpuCompositor::composite(std::span<const std::uint8_t> yuv, std::span<const CompositeParams> list,
                                              std::span<std::uint8_t> out) {
    Impl& m = *impl_;
    if (out.size() != std::size_t{m.out_w} * m.out_h * 3)
        return fail("out buffer {} != {}x{}x3", out.size(), m.out_w, m.out_h);
    if (yuv.size() < m.yuv_size) return fail("yuv buffer {} < {}", yuv.size(), m.yuv_size);
    if (list.empty() || list.size() > kMaxShutterSubframes)
        return fail("shutter subframes {} not in 1..={}", list.size(), kMaxShutterSubframes);
    if (m.lost) return fail("GPU device lost");
    const auto start = Clock::now();
    FrameTimings t;
    // The frame, zero-padded to whole words.
    const std::size_t take = std::min<std::size_t>(yuv.size(), m.yuv_upload.size);
    auto* staging = static_cast<std::uint8_t*>(m.yuv_upload.mapped);
    std::memcpy(staging, yuv.data(), take);
    if (take < m.yuv_upload.size) std::memset(staging + take, 0, m.yuv_upload.size - take);
    m.yuv_pending = true;
    const CompositeParams& p = list[0];

    auto base_params = [&](std::uint32_t ow, std::uint32_t oh) {
        Params prm{};
        prm.src_w = m.src_w;
        prm.src_h = m.src_h;
        prm.out_w = ow;
        prm.out_h = oh;
        prm.pixel_count = ow * oh;
        return prm;
    };
    auto set_crop = [](float* dst, const Crop& c) {
        dst[0] = static_cast<float>(c.x);
        dst[1] = static_cast<float>(c.y);
        dst[2] = static_cast<float>(c.width);
        dst[3] = static_cast<float>(c.height);
    };

    if (p.has_bg) {
        if (p.bg_kind == 1) {
            if (!static_backdrop_ready) {
                std::vector<std::uint8_t> img(std::size_t{m.out_w} * m.out_h * 3);
                fill_static_backdrop(img, m.out_w, m.out_h, static_style ? *static_style : backdrop_style());
                if (auto r = upload_backdrop(img, m.out_w, m.out_h); !r) return std::unexpected(r.error());
                static_backdrop_ready = true;
            }
        } else if (frame_counter % 15 == 0) {
            // The blurred copy: the whole source shrunk to the working size on the GPU,
            // blurred and darkened here, then enlarged by the sampler.
            const BackdropPlan plan = plan_backdrop(m.out_w, m.out_h, p.blur_radius);
            Params prm = base_params(plan.work_w, plan.work_h);
            set_crop(prm.crop, Crop{0, 0, double(m.src_w), double(m.src_h)});
            prm.panel_w = plan.work_w;
            prm.panel_h = plan.work_h;
            std::vector<std::uint8_t> img(std::size_t{plan.work_w} * plan.work_h * 3);
            std::uint64_t ignored = 0;
            if (auto r = m.dispatch(prm, img, ignored); !r) return std::unexpected(r.error());
            clipped_box_blur(img.data(), img.size(), plan.work_w, plan.work_h, plan.work_radius, m.threads);
            const auto q = static_cast<std::uint32_t>(std::clamp<double>(std::trunc(double(p.bg_brightness) * 256), 0, 65535));
            for (auto& b : img) b = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (b * q) >> 8));
            if (auto r = upload_backdrop(img, plan.work_w, plan.work_h); !r) return std::unexpected(r.error());
        }
        frame_counter += 1;
    }
    t.backdrop_us = us_since(start);

    const auto gpu_start = Clock::now();
    Params prm = base_params(m.out_w, m.out_h);
    set_crop(prm.crop, p.crop);
    // The full-frame layout is a panel covering the whole output without backdrop.
    prm.panel_x = static_cast<std::int32_t>(p.has_bg ? p.panel_x : 0);
    prm.panel_y = static_cast<std::int32_t>(p.has_bg ? p.panel_y : 0);
    prm.panel_w = p.has_bg ? p.panel_w : m.out_w;
    prm.panel_h = p.has_bg ? p.panel_h : m.out_h;
    prm.corner_r = p.has_bg ? p.corner_r : 0;
    prm.rim_alpha = p.has_bg ? p.rim_alpha : 0.0f;
    prm.has_bg = p.has_bg ? 1 : 0;
    if (list.size() > 1) {
        std::fill(std::begin(m.sub_records), std::end(m.sub_records), Sub{});
        for (std::size_t i = 0; i < list.size(); ++i) {
            set_crop(m.sub_records[i].crop, list[i].crop);
            m.sub_records[i].pos[0] = static_cast<std::int32_t>(p.has_bg ? list[i].panel_x : 0);
            m.sub_records[i].pos[1] = static_cast<std::int32_t>(p.has_bg ? list[i].panel_y : 0);
        }
        m.subs_pending = true;
        prm.sub_n = static_cast<std::uint32_t>(list.size());
    }
    std::uint64_t copy_us = 0;
    if (auto r = m.dispatch(prm, out, copy_us); !r) return std::unexpected(r.error());
    t.mask_us = copy_us;
    const std::uint64_t total = us_since(gpu_start);
    t.foreground_us = total > copy_us ? total - copy_us : 0;
    return t;
}

Result<std::string> gpu_self_test(GpuCompositor& gpu, std::uint32_t sw, std::uint32_t sh, std::uint32_t ow,
                                  std::uint32_t oh, unsigned threads) {
    std::vector<std::uint8_t> yuv(std::size_t{sw} * sh * 3 / 2, 0);
    for (std::uint32_t y = 0; y < sh; ++y)
        for (std::uint32_t x = 0; x < sw; ++x) {
            int v = int(x * 180 / sw) + (((y / 11 + x / 7) % 5 == 0) ? 56 : 16);
            if (sh / 4 < y && y < sh / 2 && sw / 3 < x && x < sw / 2) v += 90;
            yuv[std::size_t{y} * sw + x] = static_cast<std::uint8_t>(std::clamp(v, 16, 235));
        }
    const std::size_t ysz = std::size_t{sw} * sh, csz = std::size_t{sw / 2} * (sh / 2);
    for (std::uint32_t j = 0; j < sh / 2; ++j)
        for (std::uint32_t i = 0; i < sw / 2; ++i) {
            const int u = ((j / 9) % 2 ? 63 : 103) + int(i * 90 / (sw / 2));
            const int v = ((i / 13) % 2 ? 98 : 68) + int(j * 90 / (sh / 2));
            yuv[ysz + std::size_t{j} * (sw / 2) + i] = static_cast<std::uint8_t>(std::clamp(u, 16, 240));
            yuv[ysz + csz + std::size_t{j} * (sw / 2) + i] = static_cast<std::uint8_t>(std::clamp(v, 16, 240));
        }
    std::vector<std::uint8_t> rgb(ysz * 3);
    if (auto r = yuv420p_to_rgb24(yuv, sw, sh, rgb, threads); !r) return std::unexpected(r.error());

    CompositeParams p;
    p.crop.width = sw / 1.3;
    p.crop.height = sh / 1.3;
    p.crop.x = (sw - p.crop.width) * 0.5;
    p.crop.y = (sh - p.crop.height) * 0.4;
    p.panel_x = static_cast<std::int64_t>(ow * 0.02);
    p.panel_y = static_cast<std::int64_t>(oh * 0.02);
    p.panel_w = std::max<std::uint32_t>(2, static_cast<std::uint32_t>(ow - 2 * p.panel_x) & ~1u);
    p.panel_h = std::max<std::uint32_t>(2, static_cast<std::uint32_t>(oh - 2 * p.panel_y) & ~1u);
    p.corner_r = std::min<std::uint32_t>({static_cast<std::uint32_t>(std::round(std::max(ow / 1080.0, 0.5) * 24)),
                                          p.panel_w / 2, p.panel_h / 2});
    p.rim_alpha = 0.12f;
    p.bg_kind = 0;
    p.blur_radius = std::min(ow, oh) / 60;
    p.bg_brightness = 0.35f;
    p.has_bg = true;

    CpuCompositor cpu = make_cpu_compositor(ow, oh, threads);
    std::vector<std::uint8_t> a(std::size_t{ow} * oh * 3, 0), b(a.size(), 0);
    if (auto r = cpu_composite_frame(cpu, rgb, sw, sh, p, a, true); !r) return std::unexpected(r.error());
    yuv.resize((yuv.size() + 3) & ~std::size_t{3}, 0);
    auto g = gpu.composite(yuv, std::span(&p, 1), b);
    gpu.frame_counter = 0;
    gpu.static_backdrop_ready = false;
    if (!g) return std::unexpected(g.error());
    int maxd = 0;
    std::size_t over = 0;
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const int d = std::abs(int(a[i]) - int(b[i]));
        maxd = std::max(maxd, d);
        over += d >= 3;
        sum += d;
    }
    const double n = a.empty() ? 1.0 : double(a.size());
    const double mean = sum / n, share = double(over) / n;
    const std::string report = fmt::format("max |d|={} ≥3:{:.3f}% mean {:.3f}", maxd, share * 100, mean);
    if (mean < 0.6 && maxd <= 5 && share <= 0.005) return report;
    return fail("GPU/CPU mismatch: {}", report);
}

namespace {

// The look for an export GPU runs in a child: this program's image started again with
// this one argument, which answers before main. A Vulkan driver, once loaded, maps
// libraries that never unload (the software driver's code generator alone is about
// 25 MB and marked never to be unloaded); the child takes them with it when it ends.
constexpr const char* kGpuProbeArg = "--velkaro-export-gpu-probe";

// Whether a hardware adapter with compute exists, its label in `label`.
bool look_for_hardware_gpu(std::string& label) {
    auto instance = make_instance();
    if (!instance) return false;
    std::uint32_t family = 0;
    const bool found = pick_device(*instance, false, label, family).has_value();
    vkDestroyInstance(*instance, nullptr);
    return found;
}

// The child: exit code 0 and the adapter's label on standard output when a hardware
// adapter exists, 1 when none does.
void gpu_probe_entry(int argc, char** argv, char**) {
    if (argc != 2 || !argv || !argv[1] || std::strcmp(argv[1], kGpuProbeArg) != 0) return;
    std::string label;
    const bool found = look_for_hardware_gpu(label);
    if (found) (void)!::write(STDOUT_FILENO, label.data(), label.size());
    ::_exit(found ? 0 : 1);
}
__attribute__((section(".init_array"), used)) void (*const g_gpu_probe_entry)(int, char**, char**) = gpu_probe_entry;

}  // namespace

bool probe_export_gpu() {
    static std::once_flag once;
    static bool found = false;
    std::call_once(once, [] {
        platform::Command look("/proc/self/exe", {kGpuProbeArg});
        look.stdin_mode = platform::Stdio::Null;
        // A driver that hangs costs the export its GPU, not its run.
        auto out = platform::run_to_completion(look, platform::WaitOptions::within(std::chrono::seconds(20)));
        std::string label;
        if (!out) {
            logger()->warn("[GPU-Composite] export GPU probe could not start its child ({}); looking here", out.error().message);
            found = look_for_hardware_gpu(label);
        } else if (out->timed_out) {
            logger()->warn("[GPU-Composite] export GPU probe gave no answer within 20 s");
        } else {
            found = out->status.success();
            label = std::string(trim_ascii(out->stdout_bytes));
        }
        logger()->info("[GPU-Composite] export GPU probe: adapter {}",
                       found ? fmt::format("found ({})", label) : "NOT found → exports composite on CPU");
    });
    return found;
}

}  // namespace velkaro::compositing
