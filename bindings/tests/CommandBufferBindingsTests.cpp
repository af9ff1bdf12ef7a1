// Command buffers driven the way the managed CommandBuffer class drives them:
// the peer in the managed object's first field, the receiver and argument
// refusals, the value arrays read in place, and what each call records.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bindings/tests/BindingTestSupport.h"
#include "bindings/tests/GlobalShaderStateScope.h"
#include "bindings/tests/RecordManagedTypes.h"
#include "bindings/tests/RenderingManagedTypes.h"
#include "core/math/ColorRGBA.h"
#include "core/math/Rectf.h"
#include "core/scripting/ScriptingWrapperLayout.h"
#include "graphics/device/tests/CurrentGfxDeviceScope.h"
#include "graphics/device/tests/StubGfxDevice.h"
#include "graphics/shaders/GlobalShaderState.h"
#include "graphics/shaders/GraphicsBuffer.h"
#include "graphics/shaders/Material.h"
#include "graphics/textures/ActiveColorGamut.h"
#include "graphics/textures/GPUFenceManager.h"
#include "graphics/textures/tests/GPUFenceManagerScope.h"
#include "graphics/shaders/ShaderKeywordSpace.h"
#include "objects/managers/ManagerContext.h"
#include "rendering/camera/GraphicsSettings.h"
#include "rendering/context/commands/CommandKinds.h"
#include "rendering/context/commands/RenderingCommandBuffer.h"
#include "scripting/calls/ScriptingWrappers.h"
#include "scripting/calls/tests/ScriptingTestEnvironment.h"
#include "scripting/runtime/ScriptingApi.h"
#include "scripting/runtime/ScriptingStrings.h"
#include "sdk/runtime/fixture/CoreModule.h"

namespace
{
using namespace BindingTestTypes;

// The template argument spells out the whole native signature, receiver first, so it has to match
// the binding's own parameters: the test then calls straight through a pointer of that type.
template<typename Function>
Function Call(const char* member)
{
    return MemberCall<Function>("ZerozaEngine.Rendering.CommandBuffer", member);
}

// Owns what the tests create, so that a test can stop at a failed ASSERT and still leak nothing:
// TearDown releases the buffers, then destroys the native objects, then drops the shader state,
// all inside the lifetime of the scripting environment.
class CommandBufferBindingsTest : public ScriptingTest
{
protected:
    void SetUp() override
    {
        ScriptingTest::SetUp();
        // Built only after the scripting environment is up, and reset before that goes down, so
        // the shader state lives strictly inside it.
        m_ShaderState.emplace();
    }
    void TearDown() override
    {
        // A buffer that a test already released has a null cached pointer. It must be skipped,
        // since ReleaseBuffer clears that pointer and released receivers are refused with an
        // exception.
        for (Self managed : m_Buffers)
            if (GetCachedPtrFromScriptingWrapper(managed) != nullptr)
                Call<void (*)(Self)>("ReleaseBuffer")(managed);
        // The objects go after the buffers, because a buffer may hold recorded draws or dispatches
        // that were given these objects.
        for (Object* object : m_Objects)
            Object::DestroyAndUnregister(object);
        m_ShaderState.reset();
        ScriptingTest::TearDown();
    }

    // A managed CommandBuffer as its constructor makes it.
    Self NewBuffer()
    {
        // The wrapper is a plain engine Object, not a CommandBuffer. That is enough because the
        // bindings find the native buffer through the pointer stored in the wrapper.
        Self managed = ScriptingObjectNew(ZerozaEngine::Object::StaticClass());
        // InitBuffer hands back the native buffer as an integer, holding one reference. Storing it
        // makes this wrapper the holder of that reference until ReleaseBuffer drops it.
        SetCachedPtrOnScriptingWrapper(managed, reinterpret_cast<void*>(Call<intptr_t (*)()>("InitBuffer")()));
        m_Buffers.push_back(managed);
        return managed;
    }
    // Dereferences the cached pointer unchecked, so it may only be used before ReleaseBuffer has
    // cleared it. A test that needs the native buffer afterwards takes the reference first.
    static RenderingCommandBuffer& Native(Self managed) { return *static_cast<RenderingCommandBuffer*>(GetCachedPtrFromScriptingWrapper(managed)); }
    Self NewMaterial()
    {
        // A live native object with a managed wrapper. Besides drawing, tests pass it where the
        // bindings need just some living engine object, such as a compute shader or a pipeline
        // asset.
        Material* material = Material::NewMaterialObject(MemLabelId::BaseObject);
        m_Objects.push_back(material);
        return GetOrCreateScriptingWrapper(material);
    }
    // A managed object whose peer or native object is gone.
    static Self Dead() { return DetachedManagedObject(); }

    // Lists the recorded commands in order, which lets a test compare a whole stream with one
    // expected vector. A buffer with no records gives an empty vector.
    static std::vector<int32_t> Kinds(const RenderingCommandBuffer& buffer)
    {
        std::vector<int32_t> kinds;
        // The loop has no step of its own: ReadCommandRecord takes the position first as the place
        // to read and then as the output for the start of the next record.
        for (size_t position = 0; position < buffer.GetStreamSize();)
            kinds.push_back(ReadCommandRecord(buffer.GetStreamData(), position, position).kind);
        return kinds;
    }
    // Walks to the final record and copies its payload out. The kind is not checked, so the caller
    // must name the payload type that belongs to the last command, and the buffer must hold at
    // least one record, or the copy would read from null.
    template<class Payload>
    static Payload Last(const RenderingCommandBuffer& buffer)
    {
        const uint8_t* payload = nullptr;
        for (size_t position = 0; position < buffer.GetStreamSize();)
            payload = ReadCommandRecord(buffer.GetStreamData(), position, position).payload;
        Payload value;
        // Copied rather than cast, because the stream is raw bytes and promises no alignment for
        // the payload type.
        std::memcpy(&value, payload, sizeof(value));
        return value;
    }
    // Also used as the array of the wrong element type: its 4-byte elements are what the size
    // refusals report.
    static Arr Floats(size_t count) { return rt::Array<float>::New(int64_t(count)).get(); }
    static Arr Matrices(size_t count)
    {
        auto array = rt::Array<ZerozaEngine::Matrix4x4>::New(int64_t(count));
        // Writes the diagonal alone, so the result is an identity only because a new managed array
        // starts out zeroed. A count of 0 skips the loop and gives the empty array that the
        // zero-size refusal needs.
        for (int64_t i = 0; i < int64_t(count); ++i)
            array[i].m00 = array[i].m11 = array[i].m22 = array[i].m33 = 1;
        return array.get();
    }

    // Holds released buffers too; TearDown tells them apart by their cached pointer, so a test
    // need not remove them.
    std::vector<Self> m_Buffers;
    std::vector<Object*> m_Objects;
    // Optional so that SetUp and TearDown decide when it is built and destroyed, instead of the
    // fixture's own constructor and destructor.
    std::optional<GlobalShaderStateScope> m_ShaderState;
};

// One row of a refusal table: a label for the failure output, the call to make, and the exception
// expected from it.
struct Refusal
{
    const char* what;
    // Run inside CatchManaged, so the lambdas may capture the test's locals by reference as long
    // as the table is checked in the same statement that builds it.
    std::function<void()> call;
    const char* className;
    const char* paramName; // or the message
};

// Runs the rows in order and goes on after a failure, so one run reports all the wrong rows, each
// by its label.
void ExpectRefusals(const std::vector<Refusal>& cases)
{
    for (const Refusal& c : cases)
    {
        const RaisedException raised = CatchManaged(c.call);
        // With no exception raised the class name is empty, so a call that is wrongly accepted
        // fails here.
        EXPECT_EQ(raised.className, c.className) << c.what;
        // A null argument is identified by its parameter name; for other exceptions the message is
        // the only thing that tells two refusals apart.
        if (raised.className == "ArgumentNullException")
            EXPECT_EQ(raised.paramName, c.paramName) << c.what;
        else
            EXPECT_EQ(raised.message, c.paramName) << c.what;
    }
}
} // namespace

// The order of checks is the point: several rows pass a bad argument as well, and the error must
// still name the receiver.
TEST_F(CommandBufferBindingsTest, NullAndReleasedReceiversRaiseForTheSelfParameterBeforeAnyArgumentCheck)
{
    Self released = NewBuffer();
    Call<void (*)(Self)>("ReleaseBuffer")(released);
    // Three ways to have no native buffer: no managed object at all, a wrapper whose pointer
    // ReleaseBuffer cleared, and a wrapper that is detached from the start. They must raise the
    // same error.
    for (Self receiver : {Self(nullptr), released, Dead()})
    {
        ExpectRefusals({
            {"Clear", [&] { Call<void (*)(Self)>("Clear")(receiver); }, "ArgumentNullException", "_zeroza_self"},
            {"set_name", [&] { Call<void (*)(Self, Str)>("set_name")(receiver, ScriptingStringNew("x")); }, "ArgumentNullException",
             "_zeroza_self"},
            {"SetGlobalFloatArray with a null array",
             [&] { Call<void (*)(Self, int32_t, Arr)>("SetGlobalFloatArray")(receiver, 1, nullptr); }, "ArgumentNullException",
             "_zeroza_self"},
            {"DrawMesh with a null mesh",
             [&] {
                 // Needed only for its address: the receiver is refused before the matrix would be
                 // read.
                 Matrix4x4f m;
                 Call<void (*)(Self, Self, const Matrix4x4f*, Self, int32_t, int32_t, Self)>("Internal_DrawMesh_Injected")(receiver, nullptr, &m,
                                                                                                                       nullptr, 0, 0, nullptr);
             },
             "ArgumentNullException", "_zeroza_self"},
            {"BeginSample", [&] { Call<void (*)(Self, Str)>("BeginSample")(receiver, ScriptingStringNew("x")); }, "ArgumentNullException",
             "_zeroza_self"},
            {"ValidateAgainstExecutionFlags", [&] { Call<bool (*)(Self, int32_t, int32_t)>("ValidateAgainstExecutionFlags")(receiver, 0, 0); },
             "ArgumentNullException", "_zeroza_self"},
            {"CreateGPUFence_Internal", [&] { Call<intptr_t (*)(Self, int32_t, int32_t)>("CreateGPUFence_Internal")(receiver, 0, 2); },
             "ArgumentNullException", "_zeroza_self"},
            {"WaitOnGPUFence_Internal", [&] { Call<void (*)(Self, intptr_t, int32_t)>("WaitOnGPUFence_Internal")(receiver, 0, 1); },
             "ArgumentNullException", "_zeroza_self"},
        });
    }
}

// The receiver is valid here, so the argument checks themselves are reached. The rows cover null
// and dead objects, null and empty arrays, wrong element types, and arrays that are too short.
TEST_F(CommandBufferBindingsTest, MissingRequiredArgumentsAreNamedAndRecordNothing)
{
    Self buffer = NewBuffer();
    Matrix4x4f identity;
    identity.SetIdentity();
    const RenderTargetIdentifier target;
    // The rows share one buffer, so a single look at its stream afterwards covers them all. A null
    // array counts as missing for the value arrays but as 0 elements for the instanced matrices,
    // where the count is a separate argument.
    ExpectRefusals({
        {"DrawMesh", [&] { Call<void (*)(Self, Self, const Matrix4x4f*, Self, int32_t, int32_t, Self)>("Internal_DrawMesh_Injected")(buffer, Dead(), &identity, nullptr, 0, 0, nullptr); },
         "ArgumentNullException", "mesh"},
        {"DrawRenderer", [&] { Call<void (*)(Self, Self, Self, int32_t, int32_t)>("Internal_DrawRenderer")(buffer, nullptr, nullptr, 0, 0); },
         "ArgumentNullException", "renderer"},
        {"DispatchCompute", [&] { Call<void (*)(Self, Self, int32_t, int32_t, int32_t, int32_t)>("Internal_DispatchCompute")(buffer, nullptr, 0, 1, 1, 1); },
         "ArgumentNullException", "computeShader"},
        {"SetComputeTextureParam",
         [&] { Call<void (*)(Self, Self, int32_t, int32_t, const RenderTargetIdentifier*, int32_t, int32_t)>("Internal_SetComputeTextureParam")(buffer, nullptr, 0, 1, &target, 0, 0); },
         "ArgumentNullException", "computeShader"},
        {"BeginSample_CustomSampler", [&] { Call<void (*)(Self, Self)>("BeginSample_CustomSampler")(buffer, Dead()); }, "ArgumentNullException",
         "sampler"},
        {"SetComputeBufferData", [&] { Call<void (*)(Self, Self, Arr, int32_t, int32_t, int32_t, int32_t)>("InternalSetComputeBufferData")(buffer, nullptr, Floats(4), 0, 0, 4, 4); },
         "ArgumentNullException", "buffer"},
        {"SetGlobalFloatArray null", [&] { Call<void (*)(Self, int32_t, Arr)>("SetGlobalFloatArray")(buffer, 1, nullptr); }, "ArgumentNullException",
         "values"},
        {"SetGlobalVectorArray empty", [&] { Call<void (*)(Self, int32_t, Arr)>("SetGlobalVectorArray")(buffer, 1, rt::Array<ZerozaEngine::Vector4>::New(0).get()); },
         "ArgumentException", "Zero-sized array is not allowed."},
        {"SetGlobalMatrixArray empty", [&] { Call<void (*)(Self, int32_t, Arr)>("SetGlobalMatrixArray")(buffer, 1, Matrices(0)); }, "ArgumentException",
         "Zero-sized array is not allowed."},
        {"SetGlobalMatrixArray of floats", [&] { Call<void (*)(Self, int32_t, Arr)>("SetGlobalMatrixArray")(buffer, 1, Floats(4)); }, "ArgumentException",
         "Array 'values' holds elements of 4 bytes, but elements of 64 bytes are needed."},
        {"SetGlobalVectorArray of floats", [&] { Call<void (*)(Self, int32_t, Arr)>("SetGlobalVectorArray")(buffer, 1, Floats(4)); }, "ArgumentException",
         "Array 'values' holds elements of 4 bytes, but elements of 16 bytes are needed."},
        {"DrawMeshInstanced with fewer matrices than the count",
         [&] { Call<void (*)(Self, Self, int32_t, Self, int32_t, Arr, int32_t, Self)>("Internal_DrawMeshInstanced")(buffer, nullptr, 0, nullptr, 0, Matrices(2), 3, nullptr); },
         "ArgumentException", "Array 'matrices' holds 2 elements, but 3 are needed."},
        {"DrawMeshInstanced with a null array",
         [&] { Call<void (*)(Self, Self, int32_t, Self, int32_t, Arr, int32_t, Self)>("Internal_DrawMeshInstanced")(buffer, nullptr, 0, nullptr, 0, nullptr, 1, nullptr); },
         "ArgumentException", "Array 'matrices' holds 0 elements, but 1 are needed."},
        {"SetRenderTarget with more colour targets than a pass binds",
         [&] {
             // Nine is the smallest count past the limit of 8, so an off-by-one in the limit would
             // show here.
             Call<void (*)(Self, Arr, const RenderTargetIdentifier*, Arr, Arr, int32_t, int32_t, int32_t, int32_t, int32_t)>(
                 "SetRenderTargetMultiSubtarget_Injected")(buffer, rt::Array<ZerozaEngine::Rendering::RenderTargetIdentifier>::New(9).get(), &target,
                                                           nullptr, nullptr, 0, 0, 0, -1, 0);
         },
         "ArgumentException", "SetRenderTarget: 9 colour targets, but at most 8 are bound."},
        // Read as identifiers or actions, other elements would be no targets or no actions at all.
        {"SetRenderTarget with colour targets of another element type",
         [&] {
             // The array has a plausible length of 2, so only its element size, 4 bytes against
             // 40, can give it away.
             Call<void (*)(Self, Arr, const RenderTargetIdentifier*, Arr, Arr, int32_t, int32_t, int32_t, int32_t, int32_t)>(
                 "SetRenderTargetMultiSubtarget_Injected")(buffer, Floats(2), &target, nullptr, nullptr, 0, 0, 0, -1, 0);
         },
         "ArgumentException", "Array 'colors' holds elements of 4 bytes, but elements of 40 bytes are needed."},
        // Of an identifier's size, but its pointers and numbers would be taken for targets.
        {"SetRenderTarget with colour targets of another type of their size",
         [&] {
             Call<void (*)(Self, Arr, const RenderTargetIdentifier*, Arr, Arr, int32_t, int32_t, int32_t, int32_t, int32_t)>(
                 "SetRenderTargetMultiSubtarget_Injected")(buffer, rt::Array<ZerozaEngine::LowLevel::PlayerLoopSystemInternal>::New(2).get(),
                                                           &target, nullptr, nullptr, 0, 0, 0, -1, 0);
         },
         "ArgumentException", "Array 'colors' holds elements of another type than RenderTargetIdentifier."},
        {"SetRenderTarget with load actions of another element type",
         [&] {
             // The colours are valid this time, which lets the call get as far as the load
             // actions. Two 1-byte elements match the two colours in number but not in size.
             Call<void (*)(Self, Arr, const RenderTargetIdentifier*, Arr, Arr, int32_t, int32_t, int32_t, int32_t, int32_t)>(
                 "SetRenderTargetMultiSubtarget_Injected")(buffer, rt::Array<ZerozaEngine::Rendering::RenderTargetIdentifier>::New(2).get(), &target,
                                                           rt::Array<uint8_t>::New(2).get(), nullptr, 0, 0, 0, -1, 0);
         },
         "ArgumentException", "Array 'colorLoadActions' holds elements of 1 bytes, but elements of 4 bytes are needed."},
        {"SetRenderTarget with store actions of another element type",
         [&] {
             // A single matrix is wrong in two ways, 1 element for 2 colours and 64 bytes instead
             // of 4; the element size is the one reported.
             Call<void (*)(Self, Arr, const RenderTargetIdentifier*, Arr, Arr, int32_t, int32_t, int32_t, int32_t, int32_t)>(
                 "SetRenderTargetMultiSubtarget_Injected")(buffer, rt::Array<ZerozaEngine::Rendering::RenderTargetIdentifier>::New(2).get(), &target,
                                                           nullptr, Matrices(1), 0, 0, 0, -1, 0);
         },
         "ArgumentException", "Array 'colorStoreActions' holds elements of 64 bytes, but elements of 4 bytes are needed."},
    });
    // Holds only if validation comes before recording in all the calls above: one command written
    // ahead of its check would be left in the stream.
    EXPECT_TRUE(Kinds(Native(buffer)).empty());
}

// The actions are bytes in the recorded command: a value outside its enumeration
// would alias another action (257 would clear), so it is refused and nothing recorded.
TEST_F(CommandBufferBindingsTest, RenderTargetActionsOutsideTheirEnumerationsAreRefused)
{
    using Identifier = ZerozaEngine::Rendering::RenderTargetIdentifier;
    const RenderTargetIdentifier target;
    // The three entry points take the same four actions in different shapes: as plain numbers for
    // one target, with a separate depth target, and as arrays for several colours.
    const auto single = Call<void (*)(Self, const RenderTargetIdentifier*, int32_t, int32_t, int32_t, int32_t)>("SetRenderTargetSingle_Internal_Injected");
    const auto colorDepth = Call<void (*)(Self, const RenderTargetIdentifier*, const RenderTargetIdentifier*, int32_t, int32_t, int32_t, int32_t, int32_t)>(
        "SetRenderTargetColorDepth_Internal_Injected");
    const auto multiple = Call<void (*)(Self, Arr, const RenderTargetIdentifier*, Arr, Arr, int32_t, int32_t, int32_t, int32_t, int32_t)>(
        "SetRenderTargetMultiSubtarget_Injected");
    // Puts the value under test in the second element behind a valid first one, so a check that
    // looked only at the first element would miss it. The array itself is returned, not its raw
    // reference, so the caller holds it during the call.
    const auto actions = [](int32_t first, int32_t second) {
        auto array = rt::Array<int32_t>::New(2);
        array[0] = first;
        array[1] = second;
        return array;
    };
    // The four numbers stand in the order in which the entry points take them: colour load, colour
    // store, depth load, depth store.
    struct Case
    {
        const char* what;
        int32_t colorLoad, colorStore, depthLoad, depthStore;
        const char* message; // empty: recorded
    };
    // Valid loads are 0 to 2 and valid stores 0 to 3, so 3 and 4 are the first values past each
    // end. The values past a byte would turn valid if cut to 8 bits: 257 becomes 1, 258 becomes 2
    // and 256 becomes 0.
    const Case cases[] = {
        {"the last action of each enumeration", 2, 3, 2, 3, ""},
        {"a colour load past a byte", 257, 0, 0, 0, "Invalid RenderBufferLoadAction value 257."},
        {"a colour load just past the enumeration", 3, 0, 0, 0, "Invalid RenderBufferLoadAction value 3."},
        {"a negative colour store", 0, -1, 0, 0, "Invalid RenderBufferStoreAction value -1."},
        {"a colour store just past the enumeration", 0, 4, 0, 0, "Invalid RenderBufferStoreAction value 4."},
        {"a depth load past a byte", 0, 0, 258, 0, "Invalid RenderBufferLoadAction value 258."},
        {"a depth store past a byte", 0, 0, 0, 256, "Invalid RenderBufferStoreAction value 256."},
    };
    for (const Case& c : cases)
    {
        // Two colours, to match the two elements in the load and store arrays.
        auto colors = rt::Array<Identifier>::New(2);
        auto loads = actions(0, c.colorLoad);
        auto stores = actions(0, c.colorStore);
        // The same row goes through all three entry points, so they must accept the same values
        // and word the refusal identically.
        const std::pair<const char*, std::function<void(Self)>> calls[] = {
            {"single", [&](Self b) { single(b, &target, c.colorLoad, c.colorStore, c.depthLoad, c.depthStore); }},
            {"colour and depth", [&](Self b) { colorDepth(b, &target, &target, c.colorLoad, c.colorStore, c.depthLoad, c.depthStore, 0); }},
            {"several colours", [&](Self b) { multiple(b, colors.get(), &target, loads.get(), stores.get(), c.depthLoad, c.depthStore, 0, -1, 0); }},
        };
        for (const auto& [call, run] : calls)
        {
            // A fresh buffer for each call, so the stream size below is 0 or 1 because of this
            // call alone.
            Self buffer = NewBuffer();
            const RaisedException raised = CatchManaged([&] { run(buffer); });
            // The empty message marks the accepted row. No exception also reads as an empty class
            // and message, so the same comparisons serve both outcomes.
            const bool recorded = c.message[0] == '\0';
            EXPECT_EQ(raised.className, recorded ? "" : "ArgumentException") << c.what << ", " << call;
            EXPECT_EQ(raised.message, c.message) << c.what << ", " << call;
            EXPECT_EQ(Kinds(Native(buffer)).size(), recorded ? 1u : 0u) << c.what << ", " << call;
        }
    }
}

// Recording has to take its own copy, since a managed caller is free to change or reuse its array
// before the buffer is executed.
TEST_F(CommandBufferBindingsTest, ValueArraysAndInstancedMatricesAreCopiedFromTheManagedElements)
{
    Self buffer = NewBuffer();
    Arr values = Floats(3);
    // Points straight at the first managed element, so writes through it change the array that the
    // binding reads.
    float* elements = static_cast<float*>(ScriptingArrayElementPtr(values, sizeof(float), 0));
    elements[0] = 1, elements[1] = 2, elements[2] = 3;
    Call<void (*)(Self, int32_t, Arr)>("SetGlobalFloatArray")(buffer, 9, values);
    elements[1] = 20; // recorded values are a copy
    EXPECT_EQ(Last<NamedArrayPayload>(Native(buffer)).count, 3);
    size_t next = 0;
    // The float array is the first command, so it is read at position 0. Its values lie directly
    // behind the fixed payload, which is why the copy starts sizeof(NamedArrayPayload) bytes in.
    const CommandRecord record = ReadCommandRecord(Native(buffer).GetStreamData(), 0, next);
    float copied[3];
    std::memcpy(copied, record.payload + sizeof(NamedArrayPayload), sizeof(copied));
    // The managed element is 20 by now; reading 2 shows that the stream kept the value from the
    // time of the call.
    EXPECT_EQ(copied[1], 2.0f);

    Self material = NewMaterial();
    // Four matrices for a count of 3: a longer array than needed is accepted, while the refusal
    // test shows 2 for 3 being turned down. The null mesh does not stop the recording either.
    Call<void (*)(Self, Self, int32_t, Self, int32_t, Arr, int32_t, Self)>("Internal_DrawMeshInstanced")(buffer, nullptr, 0, material, 1, Matrices(4), 3,
                                                                                                       nullptr);
    EXPECT_EQ(Kinds(Native(buffer)), (std::vector<int32_t>{kCommandSetGlobalFloatArray, kCommandDrawMeshInstanced}));
}

// Checks that the members write the command kind and payload type they should, with all calls
// going into one buffer so that the order is tested too.
TEST_F(CommandBufferBindingsTest, EachMemberRecordsItsOwnCommand)
{
    Self buffer = NewBuffer();
    // SetGlobalInt and SetGlobalInteger differ in what they store: the first turns 3 into 3.0f
    // under the float command, the second keeps the integer.
    Call<void (*)(Self, int32_t, int32_t)>("SetGlobalInt")(buffer, 4, 3);
    EXPECT_EQ(Last<NamedFloatPayload>(Native(buffer)).value, 3.0f) << "SetGlobalInt records a float";
    Call<void (*)(Self, int32_t, int32_t)>("SetGlobalInteger")(buffer, 4, 3);
    EXPECT_EQ(Last<NamedIntPayload>(Native(buffer)).value, 3);

    const Vector4f vector(1, 2, 3, 4);
    const ColorRGBA color(0.5f, 0.25f, 1, 1);
    Matrix4x4f matrix;
    matrix.SetIdentity();
    const Rectf rect{0.4f, 0.6f, 10.2f, 20.7f};
    const RenderTargetIdentifier target;
    Call<void (*)(Self, int32_t, const Vector4f*)>("SetGlobalVector_Injected")(buffer, 1, &vector);
    // A colour has no command of its own. It is recorded as a vector, hence the two vector entries
    // in a row in the expected list.
    Call<void (*)(Self, int32_t, const ColorRGBA*)>("SetGlobalColor_Injected")(buffer, 1, &color);
    Call<void (*)(Self, int32_t, const Matrix4x4f*)>("SetGlobalMatrix_Injected")(buffer, 1, &matrix);
    Call<void (*)(Self, const Matrix4x4f*, const Matrix4x4f*)>("SetViewProjectionMatrices_Injected")(buffer, &matrix, &matrix);
    Call<void (*)(Self, const Rectf*)>("SetViewport_Injected")(buffer, &rect);
    Call<void (*)(Self, const Rectf*)>("EnableScissorRect_Injected")(buffer, &rect);
    Call<void (*)(Self)>("DisableScissorRect")(buffer);
    Call<void (*)(Self, int32_t, const ColorRGBA*, float, uint32_t)>("ClearRenderTarget_Injected")(buffer, 3, &color, 1.0f, 0);
    Call<void (*)(Self, const RenderTargetIdentifier*, int32_t, int32_t, int32_t, int32_t)>("SetRenderTargetSingle_Internal_Injected")(buffer, &target, 0, 0, 0, 0);
    Call<void (*)(Self, int32_t)>("ReleaseTemporaryRT")(buffer, 7);
    // The sample calls pass the receiver check but add nothing to the stream, and EndSample
    // accepts a null name.
    Call<void (*)(Self, Str)>("BeginSample")(buffer, ScriptingStringNew("Opaque"));
    Call<void (*)(Self, Str)>("EndSample")(buffer, nullptr);
    // Twelve records from fourteen calls, since the two sample calls leave none.
    EXPECT_EQ(Kinds(Native(buffer)),
              (std::vector<int32_t>{kCommandSetGlobalFloat, kCommandSetGlobalInt, kCommandSetGlobalVector, kCommandSetGlobalVector,
                                    kCommandSetGlobalMatrix, kCommandSetViewProjectionMatrices, kCommandSetViewport, kCommandEnableScissor,
                                    kCommandDisableScissor, kCommandClearRenderTarget, kCommandSetRenderTarget, kCommandReleaseTemporaryRT}))
        << "samples record nothing";
}

// Flags may change only while the stream is empty, so a caller must set them before recording or
// clear the buffer first.
TEST_F(CommandBufferBindingsTest, ExecutionFlagsOnlyOnAnEmptyBufferAndNamesCrossAsText)
{
    Self buffer = NewBuffer();
    const auto setFlags = Call<void (*)(Self, int32_t)>("SetExecutionFlags");
    // One recorded command is enough to make the buffer count as not empty.
    Call<void (*)(Self, int32_t, float)>("SetGlobalFloat")(buffer, 1, 2.0f);
    EXPECT_EQ(CatchManaged([&] { setFlags(buffer, 2); }).message,
              "Cannot set execution flags on a command buffer that is not empty. Clear this command buffer before attempting to set new "
              "execution flags.");
    // Clear empties the stream, after which the same call that was just refused goes through.
    Call<void (*)(Self)>("Clear")(buffer);
    EXPECT_EQ(CatchManaged([&] { setFlags(buffer, 2); }).className, "");
    EXPECT_EQ(Native(buffer).GetExecutionFlags(), 2);

    Call<void (*)(Self, Str)>("set_name")(buffer, ScriptingStringNew("Shadows"));
    EXPECT_EQ(Native(buffer).GetName(), "Shadows");
    // A null managed string becomes an empty name; it neither raises nor keeps the old one.
    Call<void (*)(Self, Str)>("set_name")(buffer, nullptr);
    EXPECT_EQ(Native(buffer).GetName(), "");
}

// The exception does not undo the call: a caller that catches it still has the dispatch in its
// buffer.
TEST_F(CommandBufferBindingsTest, NegativeKernelIsRaisedAfterTheDispatchIsRecorded)
{
    Self buffer = NewBuffer();
    Self shader = NewMaterial(); // any live engine object stands for the compute shader
    const auto dispatch = Call<void (*)(Self, Self, int32_t, int32_t, int32_t, int32_t)>("Internal_DispatchCompute");
    EXPECT_EQ(CatchManaged([&] { dispatch(buffer, shader, -1, 1, 1, 1); }).message, "kernelIndex is negative");
    EXPECT_EQ(CatchManaged([&] { dispatch(buffer, shader, 0, 1, 1, 1); }).className, "");
    // Two records for two calls, so the one with kernel -1 was written as well as the valid one.
    EXPECT_EQ(Kinds(Native(buffer)), (std::vector<int32_t>{kCommandDispatchCompute, kCommandDispatchCompute}));
}

// Keywords are resolved when the call is recorded, not when the buffer is executed, so merely
// recording an enable adds the keyword to the global space.
TEST_F(CommandBufferBindingsTest, DisablingAnUnknownKeywordCreatesNoneEnablingCreatesIt)
{
    Self buffer = NewBuffer();
    ShaderKeywordSpace& space = *GetGlobalShaderKeywordSpace();
    // Counts are compared with this starting value, because the space is global and may hold other
    // keywords already.
    const uint32_t before = space.GetKeywordCount();
    const std::string keyword = NewKeywordName("BINDING_TEST_KEYWORD");
    Call<void (*)(Self, Str)>("DisableShaderKeyword")(buffer, ScriptingStringNew(keyword.c_str()));
    EXPECT_EQ(space.GetKeywordCount(), before);
    // An unknown keyword is recorded as -1, so the disable still takes its place in the stream.
    EXPECT_EQ(Last<SetShaderKeywordPayload>(Native(buffer)).keyword, -1);
    Call<void (*)(Self, Str)>("EnableShaderKeyword")(buffer, ScriptingStringNew(keyword.c_str()));
    EXPECT_EQ(space.GetKeywordCount(), before + 1);
    EXPECT_EQ(Last<SetShaderKeywordPayload>(Native(buffer)).keyword, int32_t(space.FindKeyword(keyword.c_str())));
}

// The native buffer is reference counted, so it can outlive the managed object that created it.
TEST_F(CommandBufferBindingsTest, ReleaseDropsOnlyTheManagedReference)
{
    Self buffer = NewBuffer();
    // Taken before the release, because the wrapper's pointer is null afterwards.
    RenderingCommandBuffer& native = Native(buffer);
    // Raises the count from 1 to 2, so ReleaseBuffer brings it back to 1 instead of destroying the
    // buffer.
    native.Retain(); // a camera holding the buffer
    Call<void (*)(Self)>("ReleaseBuffer")(buffer);
    EXPECT_EQ(GetCachedPtrFromScriptingWrapper(buffer), nullptr) << "the managed buffer is dead";
    EXPECT_EQ(native.GetReferenceCount(), 1);
    // Drops the last reference, so the native buffer must not be touched after this. TearDown
    // skips the wrapper because its pointer is already null.
    native.Release();
}

// The extension methods are static on the managed side, so their buffer is an ordinary first
// argument. A null one raises a NullReferenceException with no message, not the
// ArgumentNullException that the members raise for their receiver.
TEST_F(CommandBufferBindingsTest, ExtensionsTakeTheBufferAsFirstArgumentWithTheBareNullReference)
{
    const RenderTargetIdentifier target;
    // Looked up by its full name, because Call searches only the CommandBuffer class.
    const auto into = InternalCall<void (*)(Self, const RenderTargetIdentifier*, int32_t, float, bool)>(
        "ZerozaEngine.Rendering.CommandBufferExtensions::Internal_SwitchIntoFastMemory");
    const RaisedException raised = CatchManaged([&] { into(nullptr, &target, 0, 1.0f, true); });
    EXPECT_EQ(raised.className, "NullReferenceException");
    EXPECT_EQ(raised.message, "");
    Self buffer = NewBuffer();
    into(buffer, &target, 0, 1.0f, true);
    InternalCall<void (*)(Self, const RenderTargetIdentifier*, bool)>("ZerozaEngine.Rendering.CommandBufferExtensions::Internal_SwitchOutOfFastMemory")(
        buffer, &target, false);
    EXPECT_EQ(Kinds(Native(buffer)), (std::vector<int32_t>{kCommandSwitchIntoFastMemory, kCommandSwitchOutOfFastMemory}));
}

TEST_F(CommandBufferBindingsTest, PipelineSettingsRegisterByNameAndANullObjectRegistersNothing)
{
    Object* settingsObject = Object::CreateOfType(GraphicsSettings::GetTypeInfo(), &GraphicsSettings::GetTypeInfo(), 0, MemLabelId::BaseObject,
                                                  kCreateObjectDefault);
    m_Objects.push_back(settingsObject);
    // A reference to the manager slot, so assigning to it swaps the settings object that the
    // bindings see.
    Object*& slot = GetManagerContext().managers[ManagerContext::kGraphicsSettings];
    Object* saved = slot;
    slot = settingsObject;
    const auto registerPipeline = InternalCall<void (*)(Str, Self)>("ZerozaEngine.Rendering.GraphicsSettings::RegisterRenderPipeline");
    const auto settingsFor = InternalCall<Self (*)(Str)>("ZerozaEngine.Rendering.GraphicsSettings::GetSettingsForRenderPipeline");
    Self asset = NewMaterial();
    registerPipeline(ScriptingStringNew("Lite"), asset);
    // Registering null under a taken name neither replaces nor removes the entry: the lookup below
    // still finds the asset.
    registerPipeline(ScriptingStringNew("Lite"), nullptr);
    EXPECT_EQ(settingsFor(ScriptingStringNew("Lite")), asset);
    EXPECT_EQ(settingsFor(ScriptingStringNew("Never")), nullptr);
    // Cut at its NUL, a name would be another pipeline's.
    const auto cut = [] { return ScriptingStringNewLength("Lite\0x", 6); };
    EXPECT_EQ(settingsFor(cut()), nullptr);
    // Cut at the NUL, this would replace the entry for Lite with the new material, and the
    // unregister that follows would remove it. The lookup of Lite afterwards shows that neither
    // happened.
    registerPipeline(cut(), NewMaterial());
    InternalCall<void (*)(Str)>("ZerozaEngine.Rendering.GraphicsSettings::UnregisterRenderPipeline")(cut());
    EXPECT_EQ(settingsFor(ScriptingStringNew("Lite")), asset);
    InternalCall<void (*)(Str)>("ZerozaEngine.Rendering.GraphicsSettings::UnregisterRenderPipeline")(ScriptingStringNew("Lite"));
    EXPECT_EQ(settingsFor(ScriptingStringNew("Lite")), nullptr);
    // The slot must be restored before TearDown destroys the settings object, or the manager
    // context would keep a dangling pointer. The checks above are EXPECTs, so a failing one still
    // lets the test reach this line.
    slot = saved;
}

// An upload has two bounds: the elements of the managed source array and the bytes of the target
// buffer. Breaking either one must leave the stream empty.
TEST_F(CommandBufferBindingsTest, BufferDataUploadsReadOnlyElementsTheManagedArrayHolds)
{
    StubGfxDevice device;
    CurrentGfxDeviceScope current(device);
    // Eight 4-byte elements make 32 bytes, the size that the target refusal quotes.
    GraphicsBuffer target(8, sizeof(float), 0x1, 0); // a vertex buffer: no compute needed
    Self managedTarget = DetachedManagedObject();
    // The wrapper borrows a buffer that lives on the test's stack, so its pointer has to be
    // cleared again before the test ends.
    SetCachedPtrOnScriptingWrapper(managedTarget, &target);
    Self buffer = NewBuffer();
    const auto upload = Call<void (*)(Self, Self, Arr, int32_t, int32_t, int32_t, int32_t)>("InternalSetComputeBufferData");
    // The element size comes apart from the System.Array: the array's own elements bound the bytes read.
    struct Case
    {
        // Both the start and the count are in units of elementSize, which need not be the size of
        // the array's own elements.
        int32_t managedStart, count, elementSize;
        const char* message;
    };
    // The source is always 2 floats. Start 1, count 1 and size 16 end at byte 32, which is 8
    // floats, so 8 are needed. Nine floats are too many for both sides, and the target's 32 bytes
    // are reported. INT32_MIN times 4 would wrap to 0 in 32 bits, so the start has to be refused
    // by its sign, before it is multiplied.
    const Case cases[] = {
        {0, 4, 4, "Array 'data' holds 2 elements, but 4 are needed."},
        {1, 2, 4, "Array 'data' holds 2 elements, but 3 are needed."},
        {0, 9, 4, "GraphicsBuffer.SetData(): Accessing 36 bytes at offset 0 for Buffer of size 32 bytes is not possible."},
        {0, 2, 8, "Array 'data' holds 2 elements, but 4 are needed."},
        {1, 1, 16, "Array 'data' holds 2 elements, but 8 are needed."},
        {-1, 1, 4, "Array 'data' has no element at the start index -1."},
        {INT32_MIN, 2, 4, "Array 'data' has no element at the start index -2147483648."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CatchManaged([&] { upload(buffer, managedTarget, Floats(2), c.managedStart, 0, c.count, c.elementSize); }).message, c.message)
            << c.managedStart << " " << c.count << " " << c.elementSize;
    EXPECT_TRUE(Kinds(Native(buffer)).empty());
    // Two floats from index 0 fit both the array and the target, so this is the only upload that
    // gets recorded.
    upload(buffer, managedTarget, Floats(2), 0, 0, 2, sizeof(float));
    EXPECT_EQ(Kinds(Native(buffer)), (std::vector<int32_t>{kCommandSetGraphicsBufferData}));
    SetCachedPtrOnScriptingWrapper(managedTarget, nullptr);
}

namespace
{
// A device whose progress the test sets by hand: it numbers the fences as they are inserted, notes
// the waits, and reports a fence as passed once passedUpTo has reached its number.
class FenceTraceDevice : public StubGfxDevice
{
public:
    // Counts up before assigning, so the first fence is 1 and 0 is left to mean that none was
    // inserted.
    void InsertGPUFence(GfxGpuFence& fence) override { fence = ++inserted; }
    void WaitOnGPUFence(GfxGpuFence fence) override { waits.push_back(fence); }
    // Fences pass in the order of insertion: with passedUpTo at 1, fence 1 has passed and fence 2
    // has not.
    bool HasGPUFencePassed(GfxGpuFence fence) override { return fence <= passedUpTo; }

    GfxGpuFence inserted = 0;
    // Starts at 0, below the first fence number, so nothing has passed until a test raises it.
    GfxGpuFence passedUpTo = 0;
    std::vector<GfxGpuFence> waits;
};

// Records the creation into a buffer and returns the fence handle as an integer, where 0 means
// that no fence was made.
const auto s_CreateOnBuffer = [](Self buffer, int32_t type) {
    return MemberCall<intptr_t (*)(Self, int32_t, int32_t)>("ZerozaEngine.Rendering.CommandBuffer", "CreateGPUFence_Internal")(buffer, type, 2);
};
const auto s_WaitOnBuffer = [](Self buffer, intptr_t fence) {
    MemberCall<void (*)(Self, intptr_t, int32_t)>("ZerozaEngine.Rendering.CommandBuffer", "WaitOnGPUFence_Internal")(buffer, fence, 1);
};
// The counterpart without a buffer: the fence goes to the device during the call itself.
const auto s_CreateNow = [](int32_t type) {
    return MemberCall<intptr_t (*)(int32_t, int32_t)>("ZerozaEngine.Graphics", "CreateGPUFenceImpl")(type, 2);
};
const auto s_WaitNow = [](intptr_t fence) { MemberCall<void (*)(intptr_t, int32_t)>("ZerozaEngine.Graphics", "WaitOnGPUFenceImpl")(fence, 1); };
// Managed code polls a fence by comparing versions: a number that differs from the one read at
// creation means that the fence has passed.
const auto s_Version = [](intptr_t fence) {
    return MemberCall<int32_t (*)(intptr_t)>("ZerozaEngine.Rendering.GraphicsFence", "GetVersionNumber")(fence);
};
} // namespace

// With no pool to take records from, creating returns 0 and does not raise, and waiting on that 0
// does nothing, so a caller can pass the result on unchecked.
TEST_F(CommandBufferBindingsTest, WithoutAFencePoolNoFenceIsMadeOrRecorded)
{
    FenceTraceDevice device;
    CurrentGfxDeviceScope current(device);
    // The test means nothing if a pool from elsewhere is current, so it stops here in that case.
    ASSERT_EQ(GPUFenceManager::Get(), nullptr);
    Self buffer = NewBuffer();
    EXPECT_EQ(s_CreateOnBuffer(buffer, 0), 0);
    EXPECT_EQ(s_CreateNow(0), 0);
    s_WaitOnBuffer(buffer, 0);
    s_WaitNow(0);
    EXPECT_TRUE(Kinds(Native(buffer)).empty());
    EXPECT_EQ(device.inserted, 0u);
    EXPECT_TRUE(device.waits.empty());
}

// Follows one fence recorded in a buffer that is never executed and one inserted at once, to show
// that only the second reaches the device and passes.
TEST_F(CommandBufferBindingsTest, FencesAreRecordedOrInsertedAndTheirVersionsPolled)
{
    FenceTraceDevice device;
    CurrentGfxDeviceScope current(device);
    const GPUFenceManagerScope pool;
    Self buffer = NewBuffer();
    const intptr_t recorded = s_CreateOnBuffer(buffer, 0);
    ASSERT_NE(recorded, 0);
    // The version at creation is the baseline: the later checks ask whether it moved, not what it
    // is.
    const int32_t recordedCreated = s_Version(recorded);
    s_WaitOnBuffer(buffer, recorded);
    s_WaitOnBuffer(buffer, 0);
    EXPECT_EQ(Kinds(Native(buffer)), (std::vector<int32_t>{kCommandCreateGPUFence, kCommandWaitOnGPUFence})) << "a null fence records no wait";
    const GPUFenceRecord& record = *reinterpret_cast<GPUFenceRecord*>(recorded);
    // One reference while the fence is pending, one for the create command and one for the wait
    // command; the null wait added none.
    EXPECT_EQ(record.referenceCount, 3) << "pending, and one per recorded command";
    EXPECT_EQ(device.inserted, 0u) << "recording inserts nothing";
    // Returns 0 like a missing pool does, without raising.
    EXPECT_EQ(s_CreateOnBuffer(buffer, 5), 0) << "an unknown fence type";

    const intptr_t immediate = s_CreateNow(1);
    ASSERT_NE(immediate, 0);
    EXPECT_EQ(device.inserted, 1u) << "inserted at once";
    s_WaitNow(immediate);
    // The wait reaches the device with the number that it gave out at insertion, 1 for its first
    // fence.
    EXPECT_EQ(device.waits, std::vector<GfxGpuFence>{1});

    const int32_t before = s_Version(immediate);
    // Nothing changes until the pending fences are processed: that step asks the device which have
    // passed and moves their versions on by one.
    device.passedUpTo = 1;
    ProcessPendingGPUFences(device);
    EXPECT_EQ(s_Version(immediate), before + 1);
    EXPECT_EQ(s_Version(recorded), recordedCreated) << "not executed yet, so not passed";

    // Released records stay in their pools, so old handles still poll safely.
    Call<void (*)(Self)>("ReleaseBuffer")(buffer);
    // Releasing the buffer destroyed its two commands, which takes the count from 3 to 1. The
    // pending reference keeps the record itself in use.
    EXPECT_EQ(record.referenceCount, 1) << "only the pending reference is left";
    EXPECT_EQ(s_Version(recorded), recordedCreated);
    EXPECT_EQ(s_Version(immediate), before + 1) << "back in its pool";

    // Polling is stricter than waiting: a 0 handle is ignored by a wait but raises here, as there
    // is no record to read a version from.
    const RaisedException raised = CatchManaged([&] { s_Version(0); });
    EXPECT_EQ(raised.className, "NullReferenceException");
    EXPECT_EQ(raised.message,
              "GPUFence internals are null, fence has not been initialised correctly see CommandBuffer.CreateGPUFence() or "
              "Graphics.CreateGPUFence()");
}

// A caller that polls in a loop must not hang when the device goes away, so destroying the pool
// moves the versions of outstanding fences on.
TEST_F(CommandBufferBindingsTest, FencesPolledAfterTheDeviceIsGoneReadAsPassed)
{
    FenceTraceDevice device;
    CurrentGfxDeviceScope current(device);
    Self buffer = NewBuffer();
    // Declared outside the inner scope, because the handles are polled after the pool is gone.
    intptr_t immediate = 0, recorded = 0;
    int32_t immediateCreated = 0, recordedCreated = 0;
    {
        const GPUFenceManagerScope pool; // the device's, destroyed with it
        immediate = s_CreateNow(0);
        recorded = s_CreateOnBuffer(buffer, 1);
        ASSERT_NE(immediate, 0);
        ASSERT_NE(recorded, 0);
        immediateCreated = s_Version(immediate);
        recordedCreated = s_Version(recorded);
    }
    // passedUpTo is still 0 and the second fence was never inserted, so the extra 1 comes from the
    // end of the pool and not from the device.
    EXPECT_EQ(s_Version(immediate), immediateCreated + 1);
    EXPECT_EQ(s_Version(recorded), recordedCreated + 1);
    // The buffer outlives the pool, so its create command gives up its hold on the record only
    // now, with no pool left to return it to.
    Call<void (*)(Self)>("ReleaseBuffer")(buffer);
    EXPECT_EQ(s_Version(recorded), recordedCreated + 1) << "its last holder let go: still readable";
}

TEST_F(CommandBufferBindingsTest, TheActiveColorGamutIsTheNatives)
{
    const auto gamut = MemberCall<uint32_t (*)()>("ZerozaEngine.Graphics", "GetActiveColorGamut");
    // An ASSERT, because the next line calls through this pointer.
    ASSERT_NE(gamut, nullptr);
    // Compared with the native function rather than a fixed value, so the test holds whichever
    // gamut is active.
    EXPECT_EQ(gamut(), GetActiveColorGamut());
}
