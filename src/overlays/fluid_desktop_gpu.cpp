// The fluid desktop's render thread: the wallpaper window, the Vulkan set-up and the
// paced frame loop.
#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include <vulkan/vulkan.h>

#include "overlays/fluid_desktop.h"
#include "overlays/fluid_motion.h"
#include "platform/desktop_window.h"
#include "platform/display_dpi.h"
#include "util/log.h"

#include "overlays/fluid_blit_frag.spv.h"
#include "overlays/fluid_blit_vert.spv.h"
#include "overlays/fluid_scene_frag.spv.h"
#include "overlays/fluid_scene_vert.spv.h"

namespace velkaro::overlays {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

auto flog() { return log_for("fluid_desktop"); }

constexpr VkDeviceSize kUniformBytes = kFluidUniformFloats * sizeof(float);
static_assert(kUniformBytes == 4160);

std::string vk_text(VkResult r) {
    switch (r) {
        case VK_ERROR_OUT_OF_HOST_MEMORY: return "VK_ERROR_OUT_OF_HOST_MEMORY";
        case VK_ERROR_OUT_OF_DEVICE_MEMORY: return "VK_ERROR_OUT_OF_DEVICE_MEMORY";
        case VK_ERROR_INITIALIZATION_FAILED: return "VK_ERROR_INITIALIZATION_FAILED";
        case VK_ERROR_DEVICE_LOST: return "VK_ERROR_DEVICE_LOST";
        case VK_ERROR_EXTENSION_NOT_PRESENT: return "VK_ERROR_EXTENSION_NOT_PRESENT";
        case VK_ERROR_FEATURE_NOT_PRESENT: return "VK_ERROR_FEATURE_NOT_PRESENT";
        case VK_ERROR_INCOMPATIBLE_DRIVER: return "VK_ERROR_INCOMPATIBLE_DRIVER";
        case VK_ERROR_SURFACE_LOST_KHR: return "VK_ERROR_SURFACE_LOST_KHR";
        case VK_ERROR_OUT_OF_DATE_KHR: return "VK_ERROR_OUT_OF_DATE_KHR";
        case VK_ERROR_NATIVE_WINDOW_IN_USE_KHR: return "VK_ERROR_NATIVE_WINDOW_IN_USE_KHR";
        default: return "VkResult " + std::to_string(static_cast<int>(r));
    }
}

bool is_srgb(VkFormat f) {
    switch (f) {
        case VK_FORMAT_R8_SRGB:
        case VK_FORMAT_R8G8_SRGB:
        case VK_FORMAT_R8G8B8_SRGB:
        case VK_FORMAT_B8G8R8_SRGB:
        case VK_FORMAT_R8G8B8A8_SRGB:
        case VK_FORMAT_B8G8R8A8_SRGB:
        case VK_FORMAT_A8B8G8R8_SRGB_PACK32: return true;
        default: return false;
    }
}

// Everything the GPU side of one render-thread run owns; released in reverse order.
struct Gpu {
    VkInstance instance = VK_NULL_HANDLE;
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    VkPhysicalDevice phys = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    std::uint32_t queue_family = 0;
    VkQueue queue = VK_NULL_HANDLE;
    VkSurfaceFormatKHR format{};
    VkCompositeAlphaFlagBitsKHR alpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    VkExtent2D extent{};
    std::uint32_t vw = 1, vh = 1;
    VkSwapchainKHR swapchain = VK_NULL_HANDLE;
    std::vector<VkImage> images;
    std::vector<VkImageView> views;
    std::vector<VkFramebuffer> framebuffers;
    VkRenderPass present_pass = VK_NULL_HANDLE;
    VkRenderPass offscreen_pass = VK_NULL_HANDLE;
    VkBuffer ubuf = VK_NULL_HANDLE;
    VkDeviceMemory umem = VK_NULL_HANDLE;
    void* umap = nullptr;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    VkDescriptorSetLayout scene_dsl = VK_NULL_HANDLE;
    VkDescriptorSet scene_set = VK_NULL_HANDLE;
    VkPipelineLayout scene_layout = VK_NULL_HANDLE;
    VkPipeline scene_pipe = VK_NULL_HANDLE;
    VkSampler sampler = VK_NULL_HANDLE;
    VkDescriptorSetLayout blit_dsl = VK_NULL_HANDLE;
    VkDescriptorSet blit_set = VK_NULL_HANDLE;
    VkPipelineLayout blit_layout = VK_NULL_HANDLE;
    VkPipeline blit_pipe = VK_NULL_HANDLE;
    // The optional offscreen target of the reduced render scales.
    VkImage off_image = VK_NULL_HANDLE;
    VkDeviceMemory off_mem = VK_NULL_HANDLE;
    VkImageView off_view = VK_NULL_HANDLE;
    VkFramebuffer off_fb = VK_NULL_HANDLE;
    std::uint32_t off_w = 0, off_h = 0;
    VkCommandPool cmd_pool = VK_NULL_HANDLE;
    VkCommandBuffer cmd = VK_NULL_HANDLE;
    VkSemaphore acquired = VK_NULL_HANDLE, rendered = VK_NULL_HANDLE;
    VkFence fence = VK_NULL_HANDLE;

    Gpu() = default;
    Gpu(const Gpu&) = delete;
    Gpu& operator=(const Gpu&) = delete;

    void destroy_swapchain_views() {
        for (auto fb : framebuffers) vkDestroyFramebuffer(device, fb, nullptr);
        for (auto v : views) vkDestroyImageView(device, v, nullptr);
        framebuffers.clear();
        views.clear();
        images.clear();
    }
    void destroy_offscreen() {
        if (off_fb) vkDestroyFramebuffer(device, off_fb, nullptr);
        if (off_view) vkDestroyImageView(device, off_view, nullptr);
        if (off_image) vkDestroyImage(device, off_image, nullptr);
        if (off_mem) vkFreeMemory(device, off_mem, nullptr);
        off_fb = VK_NULL_HANDLE;
        off_view = VK_NULL_HANDLE;
        off_image = VK_NULL_HANDLE;
        off_mem = VK_NULL_HANDLE;
        off_w = off_h = 0;
    }
    ~Gpu() {
        if (device) {
            vkDeviceWaitIdle(device);
            destroy_offscreen();
            destroy_swapchain_views();
            if (swapchain) vkDestroySwapchainKHR(device, swapchain, nullptr);
            if (fence) vkDestroyFence(device, fence, nullptr);
            if (acquired) vkDestroySemaphore(device, acquired, nullptr);
            if (rendered) vkDestroySemaphore(device, rendered, nullptr);
            if (cmd_pool) vkDestroyCommandPool(device, cmd_pool, nullptr);
            if (blit_pipe) vkDestroyPipeline(device, blit_pipe, nullptr);
            if (blit_layout) vkDestroyPipelineLayout(device, blit_layout, nullptr);
            if (blit_dsl) vkDestroyDescriptorSetLayout(device, blit_dsl, nullptr);
            if (sampler) vkDestroySampler(device, sampler, nullptr);
            if (scene_pipe) vkDestroyPipeline(device, scene_pipe, nullptr);
            if (scene_layout) vkDestroyPipelineLayout(device, scene_layout, nullptr);
            if (scene_dsl) vkDestroyDescriptorSetLayout(device, scene_dsl, nullptr);
            if (pool) vkDestroyDescriptorPool(device, pool, nullptr);
            if (umem) {
                if (umap) vkUnmapMemory(device, umem);
                vkFreeMemory(device, umem, nullptr);
            }
            if (ubuf) vkDestroyBuffer(device, ubuf, nullptr);
            if (present_pass) vkDestroyRenderPass(device, present_pass, nullptr);
            if (offscreen_pass) vkDestroyRenderPass(device, offscreen_pass, nullptr);
            vkDestroyDevice(device, nullptr);
        }
        if (instance) {
            if (surface) vkDestroySurfaceKHR(instance, surface, nullptr);
            vkDestroyInstance(instance, nullptr);
        }
    }

    std::optional<std::uint32_t> memory_type(std::uint32_t bits, VkMemoryPropertyFlags want) const {
        VkPhysicalDeviceMemoryProperties props;
        vkGetPhysicalDeviceMemoryProperties(phys, &props);
        for (std::uint32_t i = 0; i < props.memoryTypeCount; ++i)
            if ((bits & (1u << i)) && (props.memoryTypes[i].propertyFlags & want) == want) return i;
        return std::nullopt;
    }
};

Result<void> check(VkResult r, const char* what) {
    if (r == VK_SUCCESS) return {};
    return fail_text(std::string(what) + ": " + vk_text(r));
}

// Allocates memory of type `type` for what `req` asks for.
Result<void> allocate_memory(const Gpu& g, const VkMemoryRequirements& req, std::uint32_t type, VkDeviceMemory& out,
                             const char* what) {
    VkMemoryAllocateInfo mai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    mai.allocationSize = req.size;
    mai.memoryTypeIndex = type;
    return check(vkAllocateMemory(g.device, &mai, nullptr, &out), what);
}

// Instance, surface, device and queue. The failure texts name the step.
// Without a window (a still picture) no surface or swap chain is made.
Result<void> open_device(Gpu& g, const platform::DesktopWindow* window) {
    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.pApplicationName = "fluid-desktop";
    app.apiVersion = VK_API_VERSION_1_1;
    const char* exts[] = {VK_KHR_SURFACE_EXTENSION_NAME, platform::DesktopWindow::vulkan_surface_extension()};
    VkInstanceCreateInfo ici{};
    ici.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    ici.pApplicationInfo = &app;
    ici.enabledExtensionCount = window ? 2 : 0;
    ici.ppEnabledExtensionNames = exts;
    if (const VkResult r = vkCreateInstance(&ici, nullptr, &g.instance); r != VK_SUCCESS) {
        g.instance = VK_NULL_HANDLE;
        // Without a driver there is no adapter to offer.
        flog()->warn("[FluidDesktop] vulkan instance: {}", vk_text(r));
        return fail_text("no compatible GPU adapter");
    }
    if (window) {
        auto surface = window->create_vulkan_surface(g.instance);
        if (!surface) return fail_text("create surface: " + surface.error().message);
        g.surface = *surface;
    }

    std::uint32_t n = 0;
    vkEnumeratePhysicalDevices(g.instance, &n, nullptr);
    std::vector<VkPhysicalDevice> devices(n);
    if (n) vkEnumeratePhysicalDevices(g.instance, &n, devices.data());
    // High-performance first; a software device (the only one on many Linux machines and
    // in tests) is taken last.
    auto rank = [](VkPhysicalDeviceType t) {
        switch (t) {
            case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: return 0;
            case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return 1;
            case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: return 2;
            case VK_PHYSICAL_DEVICE_TYPE_CPU: return 4;
            default: return 3;
        }
    };
    int best_rank = INT_MAX;
    VkPhysicalDeviceProperties best_props{};
    for (auto d : devices) {
        std::uint32_t qn = 0;
        vkGetPhysicalDeviceQueueFamilyProperties(d, &qn, nullptr);
        std::vector<VkQueueFamilyProperties> qs(qn);
        vkGetPhysicalDeviceQueueFamilyProperties(d, &qn, qs.data());
        for (std::uint32_t i = 0; i < qn; ++i) {
            VkBool32 present = g.surface ? VK_FALSE : VK_TRUE;
            if (g.surface) vkGetPhysicalDeviceSurfaceSupportKHR(d, i, g.surface, &present);
            if (!(qs[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) || !present) continue;
            VkPhysicalDeviceProperties props;
            vkGetPhysicalDeviceProperties(d, &props);
            if (rank(props.deviceType) < best_rank) {
                best_rank = rank(props.deviceType);
                best_props = props;
                g.phys = d;
                g.queue_family = i;
            }
            break;
        }
    }
    if (!g.phys) return fail_text("no compatible GPU adapter");
    flog()->info("[FluidDesktop] adapter = {}", best_props.deviceName);

    const float priority = 1.0f;
    VkDeviceQueueCreateInfo qci{};
    qci.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    qci.queueFamilyIndex = g.queue_family;
    qci.queueCount = 1;
    qci.pQueuePriorities = &priority;
    const char* dexts[] = {VK_KHR_SWAPCHAIN_EXTENSION_NAME};
    VkDeviceCreateInfo dci{};
    dci.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    dci.queueCreateInfoCount = 1;
    dci.pQueueCreateInfos = &qci;
    dci.enabledExtensionCount = g.surface ? 1 : 0;
    dci.ppEnabledExtensionNames = dexts;
    if (const VkResult r = vkCreateDevice(g.phys, &dci, nullptr, &g.device); r != VK_SUCCESS) {
        g.device = VK_NULL_HANDLE;
        return fail_text("request device: " + vk_text(r));
    }
    vkGetDeviceQueue(g.device, g.queue_family, 0, &g.queue);
    return {};
}

// The surface's format (the first that is not sRGB) and alpha mode.
void choose_surface_format(Gpu& g) {
    std::uint32_t n = 0;
    vkGetPhysicalDeviceSurfaceFormatsKHR(g.phys, g.surface, &n, nullptr);
    std::vector<VkSurfaceFormatKHR> formats(n);
    if (n) vkGetPhysicalDeviceSurfaceFormatsKHR(g.phys, g.surface, &n, formats.data());
    g.format = formats.empty() ? VkSurfaceFormatKHR{VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR} : formats.front();
    for (const auto& f : formats)
        if (!is_srgb(f.format)) {
            g.format = f;
            break;
        }
    VkSurfaceCapabilitiesKHR caps;
    vkGetPhysicalDeviceSurfaceCapabilitiesKHR(g.phys, g.surface, &caps);
    for (auto bit : {VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR, VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR,
                     VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR, VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR})
        if (caps.supportedCompositeAlpha & bit) {
            g.alpha = bit;
            break;
        }
}

// (Re)configures the surface: the swap chain at the window's size, first-in-first-out
// presentation, and a framebuffer per image.
Result<void> configure_surface(Gpu& g) {
    vkDeviceWaitIdle(g.device);
    g.destroy_swapchain_views();
    // Without a new swap chain there is none: the frame loop tries again.
    auto drop_swapchain = [&g] {
        if (g.swapchain) vkDestroySwapchainKHR(g.device, g.swapchain, nullptr);
        g.swapchain = VK_NULL_HANDLE;
    };
    VkSurfaceCapabilitiesKHR caps;
    if (auto r = check(vkGetPhysicalDeviceSurfaceCapabilitiesKHR(g.phys, g.surface, &caps), "surface capabilities"); !r) {
        drop_swapchain();
        return r;
    }
    g.extent = caps.currentExtent.width != UINT32_MAX ? caps.currentExtent : VkExtent2D{g.vw, g.vh};
    if (g.extent.width == 0 || g.extent.height == 0) {
        drop_swapchain();
        return fail_text("surface has no size");
    }
    std::uint32_t count = std::max<std::uint32_t>(caps.minImageCount, 2);
    if (caps.maxImageCount) count = std::min(count, caps.maxImageCount);
    VkSwapchainCreateInfoKHR sci{};
    sci.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
    sci.surface = g.surface;
    sci.minImageCount = count;
    sci.imageFormat = g.format.format;
    sci.imageColorSpace = g.format.colorSpace;
    sci.imageExtent = g.extent;
    sci.imageArrayLayers = 1;
    sci.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    sci.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    sci.preTransform = caps.currentTransform;
    sci.compositeAlpha = g.alpha;
    sci.presentMode = VK_PRESENT_MODE_FIFO_KHR;
    sci.clipped = VK_TRUE;
    sci.oldSwapchain = g.swapchain;
    VkSwapchainKHR fresh = VK_NULL_HANDLE;
    const VkResult r = vkCreateSwapchainKHR(g.device, &sci, nullptr, &fresh);
    if (g.swapchain) vkDestroySwapchainKHR(g.device, g.swapchain, nullptr);
    g.swapchain = VK_NULL_HANDLE;
    if (r != VK_SUCCESS) return fail_text("configure surface: " + vk_text(r));
    g.swapchain = fresh;
    std::uint32_t n = 0;
    vkGetSwapchainImagesKHR(g.device, g.swapchain, &n, nullptr);
    g.images.resize(n);
    vkGetSwapchainImagesKHR(g.device, g.swapchain, &n, g.images.data());
    // A view or framebuffer that cannot be made leaves no swapchain behind.
    auto give_up = [&](Result<void> failed) {
        g.destroy_swapchain_views();
        drop_swapchain();
        return failed;
    };
    for (auto image : g.images) {
        VkImageViewCreateInfo vci{};
        vci.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
        vci.image = image;
        vci.viewType = VK_IMAGE_VIEW_TYPE_2D;
        vci.format = g.format.format;
        vci.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        VkImageView view = VK_NULL_HANDLE;
        if (auto c = check(vkCreateImageView(g.device, &vci, nullptr, &view), "image view"); !c) return give_up(c);
        g.views.push_back(view);
        VkFramebufferCreateInfo fci{};
        fci.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
        fci.renderPass = g.present_pass;
        fci.attachmentCount = 1;
        fci.pAttachments = &view;
        fci.width = g.extent.width;
        fci.height = g.extent.height;
        fci.layers = 1;
        VkFramebuffer fb = VK_NULL_HANDLE;
        if (auto c = check(vkCreateFramebuffer(g.device, &fci, nullptr, &fb), "framebuffer"); !c) return give_up(c);
        g.framebuffers.push_back(fb);
    }
    return {};
}

Result<VkRenderPass> make_render_pass(VkDevice device, VkFormat format, VkImageLayout final_layout) {
    VkAttachmentDescription att{};
    att.format = format;
    att.samples = VK_SAMPLE_COUNT_1_BIT;
    att.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    att.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    att.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    att.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    att.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    att.finalLayout = final_layout;
    VkAttachmentReference ref{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkSubpassDescription sub{};
    sub.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    sub.colorAttachmentCount = 1;
    sub.pColorAttachments = &ref;
    VkSubpassDependency deps[2]{};
    deps[0].srcSubpass = VK_SUBPASS_EXTERNAL;
    deps[0].dstSubpass = 0;
    deps[0].srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT;
    deps[0].dstStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    deps[0].srcAccessMask = VK_ACCESS_SHADER_READ_BIT;
    deps[0].dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    deps[1].srcSubpass = 0;
    deps[1].dstSubpass = VK_SUBPASS_EXTERNAL;
    deps[1].srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    deps[1].dstStageMask = VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT;
    deps[1].srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    deps[1].dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
    VkRenderPassCreateInfo rci{};
    rci.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
    rci.attachmentCount = 1;
    rci.pAttachments = &att;
    rci.subpassCount = 1;
    rci.pSubpasses = &sub;
    rci.dependencyCount = 2;
    rci.pDependencies = deps;
    VkRenderPass pass = VK_NULL_HANDLE;
    if (auto c = check(vkCreateRenderPass(device, &rci, nullptr, &pass), "render pass"); !c) return std::unexpected(c.error());
    return pass;
}

template <std::size_t N>
Result<VkShaderModule> make_module(VkDevice device, const std::uint32_t (&words)[N]) {
    VkShaderModuleCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    ci.codeSize = sizeof(words);
    ci.pCode = words;
    VkShaderModule m = VK_NULL_HANDLE;
    if (auto c = check(vkCreateShaderModule(device, &ci, nullptr, &m), "shader module"); !c) return std::unexpected(c.error());
    return m;
}

// A full-screen-triangle pipeline: no vertex buffers, no culling, no depth, one sample,
// one colour target without blending; viewport and scissor set per pass.
Result<VkPipeline> make_pipeline(VkDevice device, VkShaderModule vs, VkShaderModule fs, VkPipelineLayout layout, VkRenderPass pass) {
    VkPipelineShaderStageCreateInfo stages[2]{};
    stages[0].sType = stages[1].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
    stages[0].module = vs;
    stages[0].pName = "main";
    stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
    stages[1].module = fs;
    stages[1].pName = "main";
    VkPipelineVertexInputStateCreateInfo vin{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
    VkPipelineInputAssemblyStateCreateInfo ia{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
    ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    VkPipelineViewportStateCreateInfo vp{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
    vp.viewportCount = 1;
    vp.scissorCount = 1;
    VkPipelineRasterizationStateCreateInfo rs{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
    rs.polygonMode = VK_POLYGON_MODE_FILL;
    rs.cullMode = VK_CULL_MODE_NONE;
    rs.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
    rs.lineWidth = 1.0f;
    VkPipelineMultisampleStateCreateInfo ms{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
    ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    VkPipelineColorBlendAttachmentState blend{};
    blend.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
    VkPipelineColorBlendStateCreateInfo cb{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
    cb.attachmentCount = 1;
    cb.pAttachments = &blend;
    const VkDynamicState dyn[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
    VkPipelineDynamicStateCreateInfo ds{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
    ds.dynamicStateCount = 2;
    ds.pDynamicStates = dyn;
    VkGraphicsPipelineCreateInfo pci{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
    pci.stageCount = 2;
    pci.pStages = stages;
    pci.pVertexInputState = &vin;
    pci.pInputAssemblyState = &ia;
    pci.pViewportState = &vp;
    pci.pRasterizationState = &rs;
    pci.pMultisampleState = &ms;
    pci.pColorBlendState = &cb;
    pci.pDynamicState = &ds;
    pci.layout = layout;
    pci.renderPass = pass;
    VkPipeline pipe = VK_NULL_HANDLE;
    if (auto c = check(vkCreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &pci, nullptr, &pipe), "pipeline"); !c)
        return std::unexpected(c.error());
    return pipe;
}

// Render passes, the uniform buffer, the scene and blit pipelines, the sampler, the
// frame's command buffer and its synchronisation.
// `window_layout`: the layout the window pass leaves its picture in.
Result<void> create_resources(Gpu& g, VkImageLayout window_layout) {
    auto present = make_render_pass(g.device, g.format.format, window_layout);
    if (!present) return std::unexpected(present.error());
    g.present_pass = *present;
    auto offscreen = make_render_pass(g.device, g.format.format, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    if (!offscreen) return std::unexpected(offscreen.error());
    g.offscreen_pass = *offscreen;

    VkBufferCreateInfo bci{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    bci.size = kUniformBytes;
    bci.usage = VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    if (auto c = check(vkCreateBuffer(g.device, &bci, nullptr, &g.ubuf), "uniform buffer"); !c) return c;
    VkMemoryRequirements req;
    vkGetBufferMemoryRequirements(g.device, g.ubuf, &req);
    auto type = g.memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    if (!type) return fail_text("uniform buffer: no host-visible memory");
    if (auto c = allocate_memory(g, req, *type, g.umem, "uniform memory"); !c) return c;
    vkBindBufferMemory(g.device, g.ubuf, g.umem, 0);
    if (auto c = check(vkMapMemory(g.device, g.umem, 0, kUniformBytes, 0, &g.umap), "uniform map"); !c) return c;

    VkDescriptorPoolSize sizes[] = {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1}, {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1}, {VK_DESCRIPTOR_TYPE_SAMPLER, 1}};
    VkDescriptorPoolCreateInfo dpci{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    dpci.maxSets = 2;
    dpci.poolSizeCount = 3;
    dpci.pPoolSizes = sizes;
    if (auto c = check(vkCreateDescriptorPool(g.device, &dpci, nullptr, &g.pool), "descriptor pool"); !c) return c;

    VkDescriptorSetLayoutBinding ub{0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
    VkDescriptorSetLayoutCreateInfo dlci{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    dlci.bindingCount = 1;
    dlci.pBindings = &ub;
    if (auto c = check(vkCreateDescriptorSetLayout(g.device, &dlci, nullptr, &g.scene_dsl), "bind group layout"); !c) return c;
    VkDescriptorSetLayoutBinding bb[] = {{0, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
                                         {1, VK_DESCRIPTOR_TYPE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr}};
    dlci.bindingCount = 2;
    dlci.pBindings = bb;
    if (auto c = check(vkCreateDescriptorSetLayout(g.device, &dlci, nullptr, &g.blit_dsl), "fluid-blit-bgl"); !c) return c;
    VkDescriptorSetLayout layouts[] = {g.scene_dsl, g.blit_dsl};
    VkDescriptorSetAllocateInfo dsai{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    dsai.descriptorPool = g.pool;
    dsai.descriptorSetCount = 2;
    dsai.pSetLayouts = layouts;
    VkDescriptorSet sets[2];
    if (auto c = check(vkAllocateDescriptorSets(g.device, &dsai, sets), "bind group"); !c) return c;
    g.scene_set = sets[0];
    g.blit_set = sets[1];
    VkDescriptorBufferInfo dbi{g.ubuf, 0, VK_WHOLE_SIZE};
    VkWriteDescriptorSet w{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    w.dstSet = g.scene_set;
    w.dstBinding = 0;
    w.descriptorCount = 1;
    w.descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    w.pBufferInfo = &dbi;
    vkUpdateDescriptorSets(g.device, 1, &w, 0, nullptr);

    VkPipelineLayoutCreateInfo plci{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    plci.setLayoutCount = 1;
    plci.pSetLayouts = &g.scene_dsl;
    if (auto c = check(vkCreatePipelineLayout(g.device, &plci, nullptr, &g.scene_layout), "pipeline layout"); !c) return c;
    plci.pSetLayouts = &g.blit_dsl;
    if (auto c = check(vkCreatePipelineLayout(g.device, &plci, nullptr, &g.blit_layout), "blit pipeline layout"); !c) return c;

    VkSamplerCreateInfo sci{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    sci.magFilter = VK_FILTER_LINEAR;
    sci.minFilter = VK_FILTER_LINEAR;
    sci.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    sci.addressModeU = sci.addressModeV = sci.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    sci.minLod = 0;
    sci.maxLod = 32;
    sci.maxAnisotropy = 1;
    if (auto c = check(vkCreateSampler(g.device, &sci, nullptr, &g.sampler), "fluid-blit-sampler"); !c) return c;

    auto svs = make_module(g.device, fluid_scene_vert_spv);
    auto sfs = make_module(g.device, fluid_scene_frag_spv);
    auto bvs = make_module(g.device, fluid_blit_vert_spv);
    auto bfs = make_module(g.device, fluid_blit_frag_spv);
    Result<void> outcome;
    if (!svs || !sfs || !bvs || !bfs) {
        outcome = fail_text("shader module: creation failed");
    } else {
        auto scene = make_pipeline(g.device, *svs, *sfs, g.scene_layout, g.present_pass);
        auto blit = make_pipeline(g.device, *bvs, *bfs, g.blit_layout, g.present_pass);
        if (scene) g.scene_pipe = *scene;
        if (blit) g.blit_pipe = *blit;
        if (!scene) outcome = std::unexpected(scene.error());
        else if (!blit) outcome = std::unexpected(blit.error());
    }
    for (auto* m : {&svs, &sfs, &bvs, &bfs})
        if (*m) vkDestroyShaderModule(g.device, **m, nullptr);
    if (!outcome) return outcome;

    VkCommandPoolCreateInfo cpci{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    cpci.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    cpci.queueFamilyIndex = g.queue_family;
    if (auto c = check(vkCreateCommandPool(g.device, &cpci, nullptr, &g.cmd_pool), "command pool"); !c) return c;
    VkCommandBufferAllocateInfo cbai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    cbai.commandPool = g.cmd_pool;
    cbai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    cbai.commandBufferCount = 1;
    if (auto c = check(vkAllocateCommandBuffers(g.device, &cbai, &g.cmd), "command buffer"); !c) return c;
    VkSemaphoreCreateInfo semi{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    if (auto c = check(vkCreateSemaphore(g.device, &semi, nullptr, &g.acquired), "semaphore"); !c) return c;
    if (auto c = check(vkCreateSemaphore(g.device, &semi, nullptr, &g.rendered), "semaphore"); !c) return c;
    VkFenceCreateInfo fci{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
    fci.flags = VK_FENCE_CREATE_SIGNALED_BIT;
    return check(vkCreateFence(g.device, &fci, nullptr, &g.fence), "fence");
}

// The offscreen target "fluid-offscreen" of the reduced scales and its blit binding.
Result<void> create_offscreen(Gpu& g, std::uint32_t w, std::uint32_t h) {
    vkDeviceWaitIdle(g.device);
    g.destroy_offscreen();
    VkImageCreateInfo ici{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    ici.imageType = VK_IMAGE_TYPE_2D;
    ici.format = g.format.format;
    ici.extent = {w, h, 1};
    ici.mipLevels = 1;
    ici.arrayLayers = 1;
    ici.samples = VK_SAMPLE_COUNT_1_BIT;
    ici.tiling = VK_IMAGE_TILING_OPTIMAL;
    ici.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    ici.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (auto c = check(vkCreateImage(g.device, &ici, nullptr, &g.off_image), "fluid-offscreen"); !c) return c;
    VkMemoryRequirements req;
    vkGetImageMemoryRequirements(g.device, g.off_image, &req);
    auto type = g.memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    if (!type) type = g.memory_type(req.memoryTypeBits, 0);
    if (!type) return fail_text("fluid-offscreen: no memory type");
    if (auto c = allocate_memory(g, req, *type, g.off_mem, "fluid-offscreen memory"); !c) return c;
    vkBindImageMemory(g.device, g.off_image, g.off_mem, 0);
    VkImageViewCreateInfo vci{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    vci.image = g.off_image;
    vci.viewType = VK_IMAGE_VIEW_TYPE_2D;
    vci.format = g.format.format;
    vci.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    if (auto c = check(vkCreateImageView(g.device, &vci, nullptr, &g.off_view), "fluid-offscreen view"); !c) return c;
    VkFramebufferCreateInfo fci{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
    fci.renderPass = g.offscreen_pass;
    fci.attachmentCount = 1;
    fci.pAttachments = &g.off_view;
    fci.width = w;
    fci.height = h;
    fci.layers = 1;
    if (auto c = check(vkCreateFramebuffer(g.device, &fci, nullptr, &g.off_fb), "fluid-offscreen framebuffer"); !c) return c;
    VkDescriptorImageInfo img{VK_NULL_HANDLE, g.off_view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    VkDescriptorImageInfo smp{g.sampler, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED};
    VkWriteDescriptorSet w2[2]{};
    w2[0].sType = w2[1].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    w2[0].dstSet = w2[1].dstSet = g.blit_set;
    w2[0].dstBinding = 0;
    w2[0].descriptorCount = 1;
    w2[0].descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    w2[0].pImageInfo = &img;
    w2[1].dstBinding = 1;
    w2[1].descriptorCount = 1;
    w2[1].descriptorType = VK_DESCRIPTOR_TYPE_SAMPLER;
    w2[1].pImageInfo = &smp;
    vkUpdateDescriptorSets(g.device, 2, w2, 0, nullptr);
    g.off_w = w;
    g.off_h = h;
    return {};
}

void draw_pass(VkCommandBuffer cmd, VkRenderPass pass, VkFramebuffer fb, VkExtent2D size, VkPipeline pipe, VkPipelineLayout layout,
               VkDescriptorSet set) {
    VkClearValue clear{};
    clear.color = {{0.0f, 0.0f, 0.0f, 1.0f}};
    VkRenderPassBeginInfo rbi{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
    rbi.renderPass = pass;
    rbi.framebuffer = fb;
    rbi.renderArea = {{0, 0}, size};
    rbi.clearValueCount = 1;
    rbi.pClearValues = &clear;
    vkCmdBeginRenderPass(cmd, &rbi, VK_SUBPASS_CONTENTS_INLINE);
    VkViewport vp{0, 0, static_cast<float>(size.width), static_cast<float>(size.height), 0, 1};
    VkRect2D sc{{0, 0}, size};
    vkCmdSetViewport(cmd, 0, 1, &vp);
    vkCmdSetScissor(cmd, 0, 1, &sc);
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipe);
    vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, 1, &set, 0, nullptr);
    vkCmdDraw(cmd, 3, 1, 0, 0);
    vkCmdEndRenderPass(cmd);
}

const char* acquire_failure_kind(VkResult r) {
    if (r == VK_TIMEOUT || r == VK_NOT_READY) return "Timeout";
    if (r == VK_ERROR_OUT_OF_HOST_MEMORY || r == VK_ERROR_OUT_OF_DEVICE_MEMORY) return "OutOfMemory";
    return "Other";
}

// One frame: the scene into the window or into the offscreen target and stretched onto
// the window. An outdated or lost surface is configured again and the frame skipped.
void render_frame(Gpu& g, const FluidUniforms& uniforms, bool offscreen) {
    if (!g.swapchain) {  // an earlier configuration failed: try again, draw next time
        if (auto r = configure_surface(g); !r) flog()->warn("[FluidDesktop] surface error: {}", r.error().message);
        return;
    }
    vkWaitForFences(g.device, 1, &g.fence, VK_TRUE, UINT64_MAX);
    std::uint32_t index = 0;
    const VkResult acquired = vkAcquireNextImageKHR(g.device, g.swapchain, 1'000'000'000ull, g.acquired, VK_NULL_HANDLE, &index);
    if (acquired == VK_ERROR_OUT_OF_DATE_KHR || acquired == VK_ERROR_SURFACE_LOST_KHR) {
        if (auto r = configure_surface(g); !r) flog()->warn("[FluidDesktop] surface error: {}", r.error().message);
        return;
    }
    if (acquired != VK_SUCCESS && acquired != VK_SUBOPTIMAL_KHR) {
        flog()->warn("[FluidDesktop] surface error: {}", acquire_failure_kind(acquired));
        return;
    }
    std::memcpy(g.umap, uniforms.data(), kUniformBytes);
    vkResetFences(g.device, 1, &g.fence);
    vkResetCommandBuffer(g.cmd, 0);
    VkCommandBufferBeginInfo cbi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    cbi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(g.cmd, &cbi);
    if (offscreen) {
        draw_pass(g.cmd, g.offscreen_pass, g.off_fb, {g.off_w, g.off_h}, g.scene_pipe, g.scene_layout, g.scene_set);
        draw_pass(g.cmd, g.present_pass, g.framebuffers[index], g.extent, g.blit_pipe, g.blit_layout, g.blit_set);
    } else {
        draw_pass(g.cmd, g.present_pass, g.framebuffers[index], g.extent, g.scene_pipe, g.scene_layout, g.scene_set);
    }
    vkEndCommandBuffer(g.cmd);
    const VkPipelineStageFlags wait_stage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    si.waitSemaphoreCount = 1;
    si.pWaitSemaphores = &g.acquired;
    si.pWaitDstStageMask = &wait_stage;
    si.commandBufferCount = 1;
    si.pCommandBuffers = &g.cmd;
    si.signalSemaphoreCount = 1;
    si.pSignalSemaphores = &g.rendered;
    if (const VkResult r = vkQueueSubmit(g.queue, 1, &si, g.fence); r != VK_SUCCESS) {
        flog()->warn("[FluidDesktop] surface error: {}", acquire_failure_kind(r));
        return;
    }
    VkPresentInfoKHR pi{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
    pi.waitSemaphoreCount = 1;
    pi.pWaitSemaphores = &g.rendered;
    pi.swapchainCount = 1;
    pi.pSwapchains = &g.swapchain;
    pi.pImageIndices = &index;
    const VkResult presented = vkQueuePresentKHR(g.queue, &pi);
    if (presented == VK_SUCCESS || presented == VK_SUBOPTIMAL_KHR) count_fluid_frame();
    if (presented == VK_ERROR_OUT_OF_DATE_KHR || presented == VK_ERROR_SURFACE_LOST_KHR) {
        if (auto r = configure_surface(g); !r) flog()->warn("[FluidDesktop] surface error: {}", r.error().message);
    }
}

}  // namespace

Result<std::vector<std::uint8_t>> render_fluid_still(const FluidUniforms& uniforms, std::uint32_t width, std::uint32_t height) {
    Gpu g;
    if (auto r = open_device(g, nullptr); !r) return std::unexpected(r.error());
    g.format = {VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
    if (auto r = create_resources(g, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL); !r) return std::unexpected(r.error());
    if (auto r = create_offscreen(g, width, height); !r) return std::unexpected(r.error());
    const VkDeviceSize bytes = static_cast<VkDeviceSize>(width) * height * 4;
    VkBuffer buf = VK_NULL_HANDLE;
    VkDeviceMemory mem = VK_NULL_HANDLE;
    struct Release {
        Gpu& g;
        VkBuffer& buf;
        VkDeviceMemory& mem;
        ~Release() {
            vkDeviceWaitIdle(g.device);
            if (buf) vkDestroyBuffer(g.device, buf, nullptr);
            if (mem) vkFreeMemory(g.device, mem, nullptr);
        }
    } release{g, buf, mem};
    VkBufferCreateInfo bci{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    bci.size = bytes;
    bci.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    if (auto c = check(vkCreateBuffer(g.device, &bci, nullptr, &buf), "read-back buffer"); !c) return std::unexpected(c.error());
    VkMemoryRequirements req;
    vkGetBufferMemoryRequirements(g.device, buf, &req);
    auto type = g.memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    if (!type) return fail_text("read-back buffer: no host-visible memory");
    if (auto c = allocate_memory(g, req, *type, mem, "read-back memory"); !c) return std::unexpected(c.error());
    vkBindBufferMemory(g.device, buf, mem, 0);

    std::memcpy(g.umap, uniforms.data(), kUniformBytes);
    vkResetFences(g.device, 1, &g.fence);
    VkCommandBufferBeginInfo cbi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    cbi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(g.cmd, &cbi);
    draw_pass(g.cmd, g.offscreen_pass, g.off_fb, {width, height}, g.scene_pipe, g.scene_layout, g.scene_set);
    VkImageMemoryBarrier barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    barrier.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
    barrier.oldLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    barrier.newLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = g.off_image;
    barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCmdPipelineBarrier(g.cmd, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                         VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr, 1, &barrier);
    VkBufferImageCopy copy{};
    copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    copy.imageExtent = {width, height, 1};
    vkCmdCopyImageToBuffer(g.cmd, g.off_image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buf, 1, &copy);
    vkEndCommandBuffer(g.cmd);
    VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    si.commandBufferCount = 1;
    si.pCommandBuffers = &g.cmd;
    if (auto c = check(vkQueueSubmit(g.queue, 1, &si, g.fence), "submit"); !c) return std::unexpected(c.error());
    vkWaitForFences(g.device, 1, &g.fence, VK_TRUE, UINT64_MAX);
    void* map = nullptr;
    if (auto c = check(vkMapMemory(g.device, mem, 0, bytes, 0, &map), "read-back map"); !c) return std::unexpected(c.error());
    std::vector<std::uint8_t> pixels(static_cast<const std::uint8_t*>(map), static_cast<const std::uint8_t*>(map) + bytes);
    vkUnmapMemory(g.device, mem);
    return pixels;
}

Result<void> run_fluid_desktop() {
    const auto area = platform::DesktopWindow::virtual_desktop();
    if (!area) return fail_text("create window: cannot open the X display");
    const double dpi_scale = std::max(1.0, platform::system_dpi().dpi / 96.0);
    const std::uint32_t base = platform::DesktopWindow::default_cursor_size();
    const double cursor_px = (base > 32 ? base : 32) * dpi_scale;
    flog()->info("[FluidDesktop] virtual desktop origin=({},{}) size={}x{} dpi={} cursor_px={}", area->x, area->y, area->width,
                 area->height, dpi_scale, cursor_px);
    // X11 has no wallpaper window behind desktop icons to search for: the window is a
    // desktop-type window kept below all others instead.
    flog()->info("[FluidDesktop] no wallpaper WorkerW on X11: using a desktop-type window below all others");

    auto window = platform::DesktopWindow::create("velkaro-fluid-desktop", "VelkaroFluidDesktop", *area);
    if (!window) return fail_text("create window: " + window.error().message);

    Gpu gpu;
    gpu.vw = area->width;
    gpu.vh = area->height;
    if (auto r = open_device(gpu, window->get()); !r) return r;
    choose_surface_format(gpu);
    if (auto r = create_resources(gpu, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR); !r) return r;
    if (auto r = configure_surface(gpu); !r) return r;

    const auto start = Clock::now();
    auto prev_frame = start;
    auto last_change = start;
    std::pair<int, int> last_pos{INT_MIN, INT_MIN};
    FluidMotionState motion(static_cast<float>(area->height), static_cast<float>(cursor_px), start);
    bool offscreen_used = false;

    for (;;) {
        if (!fluid_running_flag()) break;
        if (!(*window)->pump()) clear_fluid_running_flag();
        if (!fluid_running_flag()) break;
        if (fluid_desktop_covered()) {
            std::this_thread::sleep_for(120ms);
            continue;
        }
        const auto now = Clock::now();
        const auto pos = (*window)->pointer().value_or(std::pair<int, int>{0, 0});
        if (pos != last_pos) {
            last_change = now;
            last_pos = pos;
        }
        const auto perf = fluid_perf_settings(fluid_perf_mode());
        const bool idle = now - last_change > 1500ms;
        const std::chrono::duration<double> interval(1.0 / (idle ? perf.idle_fps : perf.moving_fps));
        if (now - prev_frame < interval) {
            std::this_thread::sleep_for(3ms);
            continue;
        }
        const float dt_ms = std::chrono::duration<float, std::milli>(now - prev_frame).count();
        const float t = std::fmod(std::chrono::duration<float>(now - start).count(), 3600.0f);
        update_fluid_motion(motion, static_cast<float>(pos.first - area->x), static_cast<float>(pos.second - area->y), dt_ms, now, t);
        const auto scene = fluid_scene();

        offscreen_used = perf.render_scale < 0.999f;
        float render_scale = 1.0f;
        if (offscreen_used) {
            const auto [ow, oh] = fluid_offscreen_size(area->width, area->height, perf.render_scale);
            if (!gpu.off_image || gpu.off_w != ow || gpu.off_h != oh) {
                if (auto r = create_offscreen(gpu, ow, oh); !r) {
                    flog()->warn("[FluidDesktop] surface error: {}", r.error().message);
                    gpu.destroy_offscreen();
                    offscreen_used = false;
                }
            }
            if (offscreen_used) render_scale = static_cast<float>(gpu.off_w) / static_cast<float>(area->width);
        }
        const auto uniforms = fluid_uniforms(motion, scene, t, static_cast<float>(area->width), static_cast<float>(area->height),
                                             static_cast<float>(cursor_px), render_scale);
        render_frame(gpu, uniforms, offscreen_used);
        prev_frame = now;
    }
    return {};
}

}  // namespace velkaro::overlays
