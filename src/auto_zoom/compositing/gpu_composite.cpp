#include "auto_zoom/compositing/gpu_composite.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include <vulkan/vulkan.h>

#include "auto_zoom/compositing/effects_renderer.h"
#include "auto_zoom/compositing/panel_composite_spv.h"
#include "auto_zoom/compositing/yuv.h"
#include "util/log.h"

namespace velkaro::compositing {
namespace {

auto logger() { return log_for("auto_zoom"); }

using Clock = std::chrono::steady_clock;
std::uint64_t us_since(Clock::time_point t) {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t).count());
}

std::string vk_text(VkResult r) { return fmt::format("Vulkan error {}", static_cast<int>(r)); }

#define VK_TRY(expr)                                              \
    do {                                                          \
        VkResult _r = (expr);                                     \
        if (_r != VK_SUCCESS) return fail("{}: {}", #expr, vk_text(_r)); \
    } while (0)

struct Buffer {
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    void* mapped = nullptr;
    VkDeviceSize size = 0;
};

#pragma pack(push, 1)
struct Params {
    float crop[4];
    std::uint32_t src_w, src_h, out_w, out_h;
    std::int32_t panel_x, panel_y;
    std::uint32_t panel_w, panel_h, corner_r;
    float rim_alpha;
    std::uint32_t has_bg, pixel_count, wg_stride, sub_n, bg_w, bg_h;
};
struct Sub {
    float crop[4];
    std::int32_t pos[4];
};
#pragma pack(pop)
static_assert(sizeof(Params) == 80);
static_assert(sizeof(Sub) == 32);

// The physical device to use: a discrete or integrated GPU first; a software device
// only when allowed.
Result<VkPhysicalDevice> pick_device(VkInstance instance, bool allow_software, std::string& label,
                                     std::uint32_t& queue_family) {
    std::uint32_t n = 0;
    vkEnumeratePhysicalDevices(instance, &n, nullptr);
    std::vector<VkPhysicalDevice> devices(n);
    vkEnumeratePhysicalDevices(instance, &n, devices.data());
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
                label = fmt::format("{} / Vulkan", props.deviceName);
                break;
            }
        }
    }
    if (best == VK_NULL_HANDLE) return fail("no suitable GPU adapter");
    return best;
}

}  // namespace

struct GpuCompositor::Impl {
    GpuOptions options;
    std::string label;
    VkInstance instance = VK_NULL_HANDLE;
    VkPhysicalDevice physical = VK_NULL_HANDLE;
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
    Buffer params, subs, yuv, out, bg;
    std::uint32_t bg_w = 1, bg_h = 1;
    std::uint32_t src_w = 0, src_h = 0, out_w = 0, out_h = 0;
    std::size_t yuv_size = 0;
    unsigned threads = 1;
    bool lost = false;

    ~Impl() {
        if (device) {
            vkDeviceWaitIdle(device);
            for (Buffer* b : {&params, &subs, &yuv, &out, &bg}) free_buffer(*b);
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

    // Host-visible, coherent storage/uniform buffers: written and read through their mapping.
    Result<Buffer> make_buffer(VkDeviceSize size, VkBufferUsageFlags usage) {
        Buffer b;
        b.size = std::max<VkDeviceSize>(4, (size + 3) & ~VkDeviceSize{3});
        VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
        info.size = b.size;
        info.usage = usage;
        info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
        VK_TRY(vkCreateBuffer(device, &info, nullptr, &b.buffer));
        VkMemoryRequirements req;
        vkGetBufferMemoryRequirements(device, b.buffer, &req);
        VkPhysicalDeviceMemoryProperties mem;
        vkGetPhysicalDeviceMemoryProperties(physical, &mem);
        const VkMemoryPropertyFlags want = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
        std::uint32_t type = UINT32_MAX;
        for (std::uint32_t i = 0; i < mem.memoryTypeCount; ++i)
            if ((req.memoryTypeBits & (1u << i)) && (mem.memoryTypes[i].propertyFlags & want) == want) {
                type = i;
                break;
            }
        if (type == UINT32_MAX) {
            vkDestroyBuffer(device, b.buffer, nullptr);
            return fail("no host-visible memory for a {} byte buffer", size);
        }
        VkMemoryAllocateInfo alloc{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
        alloc.allocationSize = req.size;
        alloc.memoryTypeIndex = type;
        if (VkResult r = vkAllocateMemory(device, &alloc, nullptr, &b.memory); r != VK_SUCCESS) {
            vkDestroyBuffer(device, b.buffer, nullptr);
            return fail("vkAllocateMemory: {}", vk_text(r));
        }
        vkBindBufferMemory(device, b.buffer, b.memory, 0);
        VK_TRY(vkMapMemory(device, b.memory, 0, VK_WHOLE_SIZE, 0, &b.mapped));
        std::memset(b.mapped, 0, b.size);
        return b;
    }

    void write_set() {
        VkDescriptorBufferInfo infos[5] = {
            {params.buffer, 0, VK_WHOLE_SIZE}, {yuv.buffer, 0, VK_WHOLE_SIZE}, {out.buffer, 0, VK_WHOLE_SIZE},
            {bg.buffer, 0, VK_WHOLE_SIZE},     {subs.buffer, 0, VK_WHOLE_SIZE}};
        const std::uint32_t bindings[5] = {0, 1, 2, 3, 5};
        VkWriteDescriptorSet writes[5];
        for (int i = 0; i < 5; ++i) {
            writes[i] = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
            writes[i].dstSet = set;
            writes[i].dstBinding = bindings[i];
            writes[i].descriptorCount = 1;
            writes[i].descriptorType = (i == 0 || i == 4) ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER : VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
            writes[i].pBufferInfo = &infos[i];
        }
        vkUpdateDescriptorSets(device, 5, writes, 0, nullptr);
    }

    Result<void> init(std::uint32_t sw, std::uint32_t sh, std::uint32_t ow, std::uint32_t oh) {
        VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
        app.pApplicationName = "velkaro";
        app.apiVersion = VK_API_VERSION_1_0;
        VkInstanceCreateInfo ici{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
        ici.pApplicationInfo = &app;
        VK_TRY(vkCreateInstance(&ici, nullptr, &instance));
        auto dev = pick_device(instance, options.allow_software, label, queue_family);
        if (!dev) return std::unexpected(dev.error());
        physical = *dev;
        const float prio = 1.0f;
        VkDeviceQueueCreateInfo qci{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
        qci.queueFamilyIndex = queue_family;
        qci.queueCount = 1;
        qci.pQueuePriorities = &prio;
        VkDeviceCreateInfo dci{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
        dci.queueCreateInfoCount = 1;
        dci.pQueueCreateInfos = &qci;
        VK_TRY(vkCreateDevice(physical, &dci, nullptr, &device));
        vkGetDeviceQueue(device, queue_family, 0, &queue);

        VkCommandPoolCreateInfo pci{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
        pci.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
        pci.queueFamilyIndex = queue_family;
        VK_TRY(vkCreateCommandPool(device, &pci, nullptr, &pool));
        VkCommandBufferAllocateInfo cai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
        cai.commandPool = pool;
        cai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        cai.commandBufferCount = 1;
        VK_TRY(vkAllocateCommandBuffers(device, &cai, &cmd));
        VkFenceCreateInfo fci{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
        VK_TRY(vkCreateFence(device, &fci, nullptr, &fence));

        VkShaderModuleCreateInfo smi{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
        smi.codeSize = sizeof(kPanelCompositeSpv);
        smi.pCode = kPanelCompositeSpv;
        VK_TRY(vkCreateShaderModule(device, &smi, nullptr, &shader));

        VkDescriptorSetLayoutBinding b[5];
        const std::uint32_t ids[5] = {0, 1, 2, 3, 5};
        for (int i = 0; i < 5; ++i) {
            b[i] = {};
            b[i].binding = ids[i];
            b[i].descriptorType = (i == 0 || i == 4) ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER : VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
            b[i].descriptorCount = 1;
            b[i].stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
        }
        VkDescriptorSetLayoutCreateInfo dsl{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
        dsl.bindingCount = 5;
        dsl.pBindings = b;
        VK_TRY(vkCreateDescriptorSetLayout(device, &dsl, nullptr, &set_layout));
        VkPipelineLayoutCreateInfo pli{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
        pli.setLayoutCount = 1;
        pli.pSetLayouts = &set_layout;
        VK_TRY(vkCreatePipelineLayout(device, &pli, nullptr, &pipeline_layout));
        VkComputePipelineCreateInfo cpi{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
        cpi.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
        cpi.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
        cpi.stage.module = shader;
        cpi.stage.pName = "main";
        cpi.layout = pipeline_layout;
        VK_TRY(vkCreateComputePipelines(device, VK_NULL_HANDLE, 1, &cpi, nullptr, &pipeline));

        VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 2}, {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 3}};
        VkDescriptorPoolCreateInfo dpi{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
        dpi.maxSets = 1;
        dpi.poolSizeCount = 2;
        dpi.pPoolSizes = sizes;
        VK_TRY(vkCreateDescriptorPool(device, &dpi, nullptr, &descriptor_pool));
        VkDescriptorSetAllocateInfo dai{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
        dai.descriptorPool = descriptor_pool;
        dai.descriptorSetCount = 1;
        dai.pSetLayouts = &set_layout;
        VK_TRY(vkAllocateDescriptorSets(device, &dai, &set));

        src_w = sw;
        src_h = sh;
        out_w = ow;
        out_h = oh;
        yuv_size = std::size_t{sw} * sh * 3 / 2;
        const auto storage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
        auto p = make_buffer(sizeof(Params), VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT);
        auto s = make_buffer(sizeof(Sub) * kMaxShutterSubframes, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT);
        auto y = make_buffer(yuv_size, storage);
        // The backdrop working pass writes its picture into the same output buffer, so it
        // holds the larger of the two.
        auto o = make_buffer(std::size_t{ow} * oh * 3, storage);
        auto g = make_buffer(4, storage);
        for (auto* r : {&p, &s, &y, &o, &g})
            if (!*r) return std::unexpected(r->error());
        params = *p;
        subs = *s;
        yuv = *y;
        out = *o;
        bg = *g;
        write_set();
        return {};
    }

    // Runs the pass over pixel_count pixels and waits (bounded) for it.
    Result<void> dispatch(Params prm) {
        if (lost) return fail("GPU device lost");
        const std::uint32_t groups4 = (prm.pixel_count + 3) / 4;
        const std::uint32_t g = (groups4 + 63) / 64;
        prm.wg_stride = std::min<std::uint32_t>(std::max<std::uint32_t>(g, 1), 32768);
        prm.bg_w = bg_w;
        prm.bg_h = bg_h;
        std::memcpy(params.mapped, &prm, sizeof prm);
        VK_TRY(vkResetCommandBuffer(cmd, 0));
        VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
        begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        VK_TRY(vkBeginCommandBuffer(cmd, &begin));
        vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
        vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline_layout, 0, 1, &set, 0, nullptr);
        vkCmdDispatch(cmd, prm.wg_stride, std::max<std::uint32_t>((g + 32767) / 32768, 1), 1);
        VkMemoryBarrier barrier{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
        barrier.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
        barrier.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
        vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &barrier, 0,
                             nullptr, 0, nullptr);
        VK_TRY(vkEndCommandBuffer(cmd));
        VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
        submit.commandBufferCount = 1;
        submit.pCommandBuffers = &cmd;
        VK_TRY(vkResetFences(device, 1, &fence));
        VK_TRY(vkQueueSubmit(queue, 1, &submit, fence));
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
            return fail("GPU wait failed: {}", vk_text(w));
        }
        return {};
    }
};

GpuCompositor::GpuCompositor(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
GpuCompositor::~GpuCompositor() = default;
const std::string& GpuCompositor::label() const { return impl_->label; }

Result<std::unique_ptr<GpuCompositor>> GpuCompositor::create(std::uint32_t src_w, std::uint32_t src_h,
                                                             std::uint32_t out_w, std::uint32_t out_h, unsigned threads,
                                                             GpuOptions options) {
    if (src_w == 0 || src_h == 0 || (src_w & 1) || (src_h & 1))
        return fail("4:2:0 needs an even non-zero size, got {}x{}", src_w, src_h);
    if (out_w == 0 || out_h == 0) return fail("output size {}x{} is empty", out_w, out_h);
    auto impl = std::make_unique<Impl>();
    impl->options = options;
    impl->threads = threads;
    if (auto r = impl->init(src_w, src_h, out_w, out_h); !r) return std::unexpected(r.error());
    return std::unique_ptr<GpuCompositor>(new GpuCompositor(std::move(impl)));
}

Result<void> GpuCompositor::upload_backdrop(std::span<const std::uint8_t> rgb, std::uint32_t width, std::uint32_t height) {
    Impl& m = *impl_;
    width = std::max<std::uint32_t>(width, 1);
    height = std::max<std::uint32_t>(height, 1);
    if (rgb.size() < std::size_t{width} * height * 3) return fail("backdrop buffer {} < {}x{}x3", rgb.size(), width, height);
    if (width != m.bg_w || height != m.bg_h || m.bg.size < std::size_t{width} * height * 4) {
        auto b = m.make_buffer(std::size_t{width} * height * 4, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
        if (!b) return std::unexpected(b.error());
        m.free_buffer(m.bg);
        m.bg = *b;
        m.bg_w = width;
        m.bg_h = height;
        m.write_set();
    }
    auto* words = static_cast<std::uint32_t*>(m.bg.mapped);
    for (std::size_t i = 0; i < std::size_t{width} * height; ++i)
        words[i] = rgb[3 * i] | (std::uint32_t{rgb[3 * i + 1]} << 8) | (std::uint32_t{rgb[3 * i + 2]} << 16) | 0xff000000u;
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
    const auto start = Clock::now();
    FrameTimings t;
    std::memset(m.yuv.mapped, 0, m.yuv.size);
    std::memcpy(m.yuv.mapped, yuv.data(), std::min<std::size_t>(yuv.size(), m.yuv.size));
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

    if (p.has_bg) {
        if (p.bg_kind == 1) {
            if (!static_backdrop_ready) {
                std::vector<std::uint8_t> img(std::size_t{m.out_w} * m.out_h * 3);
                fill_static_backdrop(img, m.out_w, m.out_h);
                if (auto r = upload_backdrop(img, m.out_w, m.out_h); !r) return std::unexpected(r.error());
                static_backdrop_ready = true;
            }
        } else if (frame_counter % 15 == 0) {
            const BackdropPlan plan = plan_backdrop(m.out_w, m.out_h, p.blur_radius);
            Params prm = base_params(plan.work_w, plan.work_h);
            prm.crop[0] = 0;
            prm.crop[1] = 0;
            prm.crop[2] = float(m.src_w);
            prm.crop[3] = float(m.src_h);
            prm.panel_w = plan.work_w;
            prm.panel_h = plan.work_h;
            if (auto r = m.dispatch(prm); !r) return std::unexpected(r.error());
            std::vector<std::uint8_t> img(std::size_t{plan.work_w} * plan.work_h * 3);
            std::memcpy(img.data(), m.out.mapped, img.size());
            clipped_box_blur(img.data(), img.size(), plan.work_w, plan.work_h, plan.work_radius);
            const auto q = static_cast<std::uint32_t>(std::clamp<double>(std::trunc(double(p.bg_brightness) * 256), 0, 65535));
            for (auto& b : img) b = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (b * q) >> 8));
            if (auto r = upload_backdrop(img, plan.work_w, plan.work_h); !r) return std::unexpected(r.error());
        }
        frame_counter += 1;
    }
    t.backdrop_us = us_since(start);

    const auto gpu_start = Clock::now();
    Params prm = base_params(m.out_w, m.out_h);
    prm.crop[0] = float(p.crop.x);
    prm.crop[1] = float(p.crop.y);
    prm.crop[2] = float(p.crop.width);
    prm.crop[3] = float(p.crop.height);
    prm.panel_x = static_cast<std::int32_t>(p.has_bg ? p.panel_x : 0);
    prm.panel_y = static_cast<std::int32_t>(p.has_bg ? p.panel_y : 0);
    prm.panel_w = p.has_bg ? p.panel_w : m.out_w;
    prm.panel_h = p.has_bg ? p.panel_h : m.out_h;
    prm.corner_r = p.corner_r;
    prm.rim_alpha = p.rim_alpha;
    prm.has_bg = p.has_bg ? 1 : 0;
    if (list.size() > 1) {
        Sub subs[kMaxShutterSubframes] = {};
        for (std::size_t i = 0; i < list.size(); ++i) {
            subs[i].crop[0] = float(list[i].crop.x);
            subs[i].crop[1] = float(list[i].crop.y);
            subs[i].crop[2] = float(list[i].crop.width);
            subs[i].crop[3] = float(list[i].crop.height);
            subs[i].pos[0] = static_cast<std::int32_t>(p.has_bg ? list[i].panel_x : 0);
            subs[i].pos[1] = static_cast<std::int32_t>(p.has_bg ? list[i].panel_y : 0);
        }
        std::memcpy(m.subs.mapped, subs, sizeof subs);
        prm.sub_n = static_cast<std::uint32_t>(list.size());
    }
    if (auto r = m.dispatch(prm); !r) return std::unexpected(r.error());
    const auto copy_start = Clock::now();
    std::memcpy(out.data(), m.out.mapped, out.size());
    t.mask_us = us_since(copy_start);
    t.foreground_us = us_since(gpu_start) - t.mask_us;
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

bool probe_export_gpu() {
    static std::once_flag once;
    static bool found = false;
    std::call_once(once, [] {
        VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
        app.apiVersion = VK_API_VERSION_1_0;
        VkInstanceCreateInfo ici{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
        ici.pApplicationInfo = &app;
        VkInstance instance = VK_NULL_HANDLE;
        if (vkCreateInstance(&ici, nullptr, &instance) == VK_SUCCESS) {
            std::string label;
            std::uint32_t family = 0;
            found = pick_device(instance, false, label, family).has_value();
            vkDestroyInstance(instance, nullptr);
        }
        logger()->info("[GPU-Composite] export GPU probe: adapter {}", found ? "found" : "NOT found → exports composite on CPU");
    });
    return found;
}

}  // namespace velkaro::compositing
