#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/utilities/tests/LogCapture.h"
#include "objects/gameobjects/Component.h"
#include "objects/types/MessageHandlerRegistry.h"
#include "objects/types/MessageParameterTypes.h"

namespace
{
    MessageIdentifier kRouteIntMessage("RouteIntMessage", MessageIdentifier::kNoOptions, &MessageParameterType::Int);
    MessageIdentifier kRouteNoParameter("RouteNoParameter", MessageIdentifier::kNoOptions);
    MessageIdentifier kRouteScriptMessage("RouteScriptMessage", MessageIdentifier::kSendToScripts);

    class MismatchComponent : public Zeroza::Component
    {
        VISTREL_CLASS(MismatchComponent, Zeroza::Component)
    public:
        explicit MismatchComponent(MemLabelId label) : Zeroza::Component(label) {}
    };

    class ScriptLikeComponent : public Zeroza::Component
    {
        VISTREL_CLASS(ScriptLikeComponent, Zeroza::Component)
    public:
        explicit ScriptLikeComponent(MemLabelId label) : Zeroza::Component(label) {}
    };

    std::vector<std::string> g_Calls;
    void Record(Object*, int32_t id, const MessageData&) { g_Calls.push_back("handler " + std::to_string(id)); }
    void RecordAll(Object*, int32_t id, const MessageData&) { g_Calls.push_back("all " + std::to_string(id)); }
    bool Check(Object*, int32_t id, const MessageData&)
    {
        g_Calls.push_back("check " + std::to_string(id));
        return true;
    }

    std::vector<std::string> Names(const dynamic_array<MessageIdentifier*>& list)
    {
        std::vector<std::string> names;
        for (const MessageIdentifier* message : list)
            names.push_back(std::string(message->name) + "=" + std::to_string(message->messageID));
        return names;
    }
}

VISTREL_IMPLEMENT_CLASS(MismatchComponent, 900200, {});
VISTREL_IMPLEMENT_CLASS(ScriptLikeComponent, 900201, {});

TEST(MessageIdentifierTest, MaskMessagesTakeTheLowestIDsThenNamesInByteOrder)
{
    MessageIdentifier b("OnB", 0), a("OnA", 1), maskZ("OnZ", 9), maskM("OnM", 8), lower("kOnLower", 0), again("OnA", 1);
    dynamic_array<MessageIdentifier*> list;
    for (MessageIdentifier* message : { &b, &a, &maskZ, &maskM, &lower, &again })
        list.push_back(message);
    LogCapture log;
    EXPECT_EQ(AssignMessageIDs(list), 2);
    EXPECT_EQ(Names(list), (std::vector<std::string>{ "OnM=0", "OnZ=1", "OnA=2", "OnA=3", "OnB=4", "kOnLower=5" }));
    EXPECT_TRUE(log.entries().empty()) << "a repeated identical definition is no conflict";
}

TEST(MessageIdentifierTest, ConflictingDefinitionsAreReportedAgainstTheFirst)
{
    MessageIdentifier first("OnThing", 0, &MessageParameterType::Int);
    MessageIdentifier otherParameter("OnThing", 0, &MessageParameterType::Float);
    MessageIdentifier otherOptions("OnThing", 1, &MessageParameterType::Int);
    dynamic_array<MessageIdentifier*> list;
    for (MessageIdentifier* message : { &first, &otherParameter, &otherOptions })
        list.push_back(message);
    LogCapture log;
    AssignMessageIDs(list);
    ASSERT_EQ(log.entries().size(), 2u);
    EXPECT_EQ(log.entries()[0].message, "There are conflicting definitions of the message: OnThing. The parameter of one message has to be the same across all definitions of that message.");
    EXPECT_EQ(log.entries()[1].message, "There are conflicting options of the message: OnThing");
    EXPECT_EQ(log.entries()[1].mode, 1);
}

// Definitions in different libraries keep the parameter's class name in
// storage of their own: the same text is the same definition.
TEST(MessageIdentifierTest, ParameterClassNamesAreComparedByTheirText)
{
    char firstName[] = "ThingFlags";
    char sameName[] = "ThingFlags";
    char otherName[] = "OtherFlags";
    const struct
    {
        const char* name;
        const char* className;
        bool conflicts;
    } cases[] = {
        { "the same name stored elsewhere", sameName, false },
        { "another name", otherName, true },
        { "no name", nullptr, true },
    };
    for (const auto& c : cases)
    {
        MessageIdentifier first("OnThing", 0, &MessageParameterType::Int, firstName);
        MessageIdentifier again("OnThing", 0, &MessageParameterType::Int, c.className);
        dynamic_array<MessageIdentifier*> list;
        for (MessageIdentifier* message : { &first, &again })
            list.push_back(message);
        LogCapture log;
        AssignMessageIDs(list);
        EXPECT_EQ(log.Contains("There are conflicting definitions of the message: OnThing"), c.conflicts) << c.name;
    }
}

TEST(MessageIdentifierTest, GlobalListHoldsEveryDeclaredMessageByID)
{
    for (int32_t id = 0; id < static_cast<int32_t>(GetMessageList().size()); ++id)
        EXPECT_EQ(GetMessageIdentifier(id).messageID, id);
    EXPECT_GE(kRouteIntMessage.messageID, GetMaskMessageCount());
}

TEST(MessageIdentifierTest, PlayerMessagesAreNumberedMaskFirstThenByName)
{
    const std::vector<std::string> maskMessages = { "OnAnimatorIK",       "OnAnimatorMove",     "OnCollisionEnter",
                                                    "OnCollisionEnter2D", "OnCollisionExit",    "OnCollisionExit2D",
                                                    "OnCollisionStay",    "OnCollisionStay2D",  "OnDidVelocityChange",
                                                    "OnTriggerStay",      "OnWillRenderObject" };
    ASSERT_EQ(GetMaskMessageCount(), static_cast<int32_t>(maskMessages.size()));
    for (size_t id = 0; id < maskMessages.size(); ++id)
        EXPECT_EQ(GetMessageIdentifier(static_cast<int32_t>(id)).name, maskMessages[id]);
    EXPECT_STREQ(GetMessageIdentifier(11).name, "OnAnimatorMoveBuiltin");
    EXPECT_STREQ(GetMessageIdentifier(12).name, "OnApplicationFocus");
    const int32_t last = static_cast<int32_t>(GetMessageList().size()) - 1;
    EXPECT_STREQ(GetMessageIdentifier(last - 1).name, "kOnTilemapTileChanged");
    EXPECT_STREQ(GetMessageIdentifier(last).name, "kOnTilemapTilePreChange");
}

TEST(MessageIdentifierTest, EveryPlayerMessageIsDeclaredOnceWithItsOptions)
{
    const std::vector<std::pair<int32_t, std::vector<std::string>>> byOptions = {
        { 0, { "OnLayersChanged", "OnDidReorderComponents", "OnDidModifyAvatar", "OnDidModifyAnimatorController",
               "OnDidModifyOverrideClip", "OnGridDimensionsChanged", "OnMeshFilterChanged", "OnDidModifyMotion",
               "OnDidModifyMeshBounds", "OnDidModifyMesh", "OnDidAddComponent", "OnDidRemoveComponent", "OnDidDeleteMotion",
               "OnDidChangeMotionEvents", "OnDidModifyMeshDelete", "OnAnimatorMoveBuiltin", "OnSetPolygon2D", "RigidbodyAdded",
               "Rigidbody2DAdded", "Physics2D.Collider2D.OnCompositeColliderAdded",
               "Physics2D.Collider2D.OnCompositeColliderRemoved", "OnTilemapChanged", "kOnTilemapTilePreChange",
               "kOnTilemapTileChanged", "OnSpriteTilingPropertyChange" } },
        { 1, { "OnBecameVisible", "OnBecameInvisible", "OnParticleTrigger", "OnParticleSystemStopped",
               "OnParticleUpdateJobScheduled", "OnApplicationQuit", "OnRectTransformRemoved", "OnRectTransformDimensionsChange",
               "OnBeforeTransformParentChanged", "OnTransformParentChanged", "OnTransformChildrenChanged",
               "OnCanvasHierarchyChanged", "OnCanvasGroupChanged", "OnTriggerEnter", "OnTriggerExit", "OnJointBreak",
               "OnParticleCollision", "OnApplicationPause", "OnApplicationFocus", "OnLevelWasLoaded", "OnTerrainChanged",
               "OnControllerColliderHit", "OnTriggerEnter2D", "OnTriggerExit2D", "OnTriggerStay2D", "OnJointBreak2D" } },
        { 5, { "OnPreCull", "OnPostRender", "OnPreRender" } },
        { 9, { "OnTriggerStay", "OnCollisionEnter", "OnCollisionExit", "OnCollisionStay", "OnCollisionEnter2D",
               "OnCollisionExit2D", "OnCollisionStay2D" } },
        { 12, { "OnDidVelocityChange" } },
        { 13, { "OnAnimatorMove", "OnAnimatorIK", "OnWillRenderObject" } },
    };
    size_t playerMessages = 0;
    for (const auto& [options, names] : byOptions)
    {
        for (const std::string& name : names)
        {
            ++playerMessages;
            std::vector<int32_t> found;
            for (const MessageIdentifier* message : GetMessageList())
            {
                if (name == message->name)
                    found.push_back(message->options);
            }
            EXPECT_EQ(found, std::vector<int32_t>{ options }) << name;
        }
    }
    EXPECT_EQ(playerMessages, 65u);
    const MessageIdentifier* terrain = nullptr;
    for (const MessageIdentifier* message : GetMessageList())
    {
        if (std::string(message->name) == "OnTerrainChanged")
            terrain = message;
    }
    ASSERT_NE(terrain, nullptr);
    EXPECT_STREQ(terrain->parameterClassName, "TerrainChangedFlags");
    EXPECT_EQ(terrain->parameterType, &MessageParameterType::Int);
}

TEST(MessageHandlerRegistryTest, RoutingMatrixHonoursParameterTypesAndScriptOptions)
{
    MessageHandlerRegistry& registry = GetMessageHandlerRegistry();
    const TypeInfo& mismatch = MismatchComponent::GetTypeInfo();
    const TypeInfo& script = ScriptLikeComponent::GetTypeInfo();
    registry.RegisterMessageCallback(mismatch, kRouteIntMessage, &Record, &MessageParameterType::Float);
    registry.RegisterMessageCallback(mismatch, kRouteNoParameter, &Record, &MessageParameterType::Int);
    registry.RegisterAllMessagesHandler(script, &RecordAll, &Check);

    LogCapture log;
    registry.ResolveMessageCallbacks();
    EXPECT_TRUE(log.Contains("The message: RouteIntMessage in the class with type index: " + std::to_string(mismatch.runtimeTypeIndex) +
                             " uses a parameter type that is different from the message's parameter type: float != int."));
    EXPECT_TRUE(log.Contains("The message: RouteNoParameter in the class with type index: " + std::to_string(mismatch.runtimeTypeIndex) +
                             " uses a parameter type that is different from the message's parameter type: int != null."));

    const struct
    {
        const TypeInfo* type;
        const MessageIdentifier* message;
        bool supported;
    } matrix[] = {
        { &mismatch, &kRouteIntMessage, false },   { &mismatch, &kRouteNoParameter, false },
        { &script, &kRouteScriptMessage, true },    { &script, &kRouteIntMessage, false },
        { &Zeroza::Component::GetTypeInfo(), &kRouteScriptMessage, false },
    };
    for (const auto& cell : matrix)
        EXPECT_EQ(registry.Supports(cell.type->runtimeTypeIndex, cell.message->messageID), cell.supported)
            << cell.type->className << " x " << cell.message->name;

    ScriptLikeComponent* component = static_cast<ScriptLikeComponent*>(
        Object::CreateOfType(script, &script, 0, MemLabelId::BaseObject, kCreateObjectDefault));
    g_Calls.clear();
    EXPECT_FALSE(registry.HasMessageCallback(component, script.runtimeTypeIndex, kRouteIntMessage));
    EXPECT_TRUE(g_Calls.empty()) << "options without the script bit never reach the check";
    EXPECT_TRUE(registry.HasMessageCallback(component, script.runtimeTypeIndex, kRouteScriptMessage));
    HandleMessage(registry.GetClassEntry(script.runtimeTypeIndex), component, kRouteScriptMessage.messageID, MessageData{});
    EXPECT_EQ(g_Calls, (std::vector<std::string>{ "check " + std::to_string(kRouteScriptMessage.messageID),
                                                  "all " + std::to_string(kRouteScriptMessage.messageID) }));
    Object::DestroyAndUnregister(component);
}

// An id the matrix has no row for, as of a message numbered after the matrix
// was built or never numbered at all, is supported by no class (and reads
// nothing outside the matrix).
TEST(MessageHandlerRegistryTest, AnIdOutsideTheMatrixIsSupportedByNoClass)
{
    MessageHandlerRegistry& registry = GetMessageHandlerRegistry();
    const TypeInfo& script = ScriptLikeComponent::GetTypeInfo();
    registry.RegisterAllMessagesHandler(script, &RecordAll, &Check);
    registry.ResolveMessageCallbacks();
    ASSERT_TRUE(registry.Supports(script.runtimeTypeIndex, kRouteScriptMessage.messageID));

    const int32_t messageCount = static_cast<int32_t>(GetMessageList().size());
    const struct
    {
        const char* name;
        int32_t messageID;
    } cases[] = {
        { "never numbered", -1 },
        { "most negative", INT32_MIN },
        { "one past the last", messageCount },
        { "far past the last", messageCount * 64 },
        { "largest", INT32_MAX },
    };
    for (const auto& c : cases)
        EXPECT_FALSE(registry.Supports(script.runtimeTypeIndex, c.messageID)) << c.name;
}

// A handler given before the messages were numbered, or for a class that has
// no type index yet, has no place in the matrix: it is refused with an error
// instead of writing outside the tables.
TEST(MessageHandlerRegistryTest, AHandlerWithoutAPlaceInTheMatrixIsRefused)
{
    MessageHandlerRegistry& registry = GetMessageHandlerRegistry();
    const MessageIdentifier unnumbered("RouteUnnumbered", MessageIdentifier::kNoOptions);
    ASSERT_EQ(unnumbered.messageID, -1);
    TypeInfo unindexed = kUnregisteredTypeInfo;
    unindexed.className = "Unindexed";
    const struct
    {
        const char* name;
        const TypeInfo* type;
        const MessageIdentifier* message;
        const char* error;
    } cases[] = {
        { "unnumbered message", &MismatchComponent::GetTypeInfo(), &unnumbered,
          "The handler of the message RouteUnnumbered in the class MismatchComponent is ignored" },
        { "class without a type index", &unindexed, &kRouteIntMessage,
          "The handler of the message RouteIntMessage in the class Unindexed is ignored" },
    };
    for (const auto& c : cases)
    {
        LogCapture log;
        registry.RegisterMessageCallback(*c.type, *c.message, &Record, nullptr);
        EXPECT_TRUE(log.Contains(c.error)) << c.name;
    }
    LogCapture log;
    registry.RegisterAllMessagesHandler(unindexed, &RecordAll, &Check);
    EXPECT_TRUE(log.Contains("The handler of every message in the class Unindexed is ignored"));
}

// Handlers given after the matrix was built take effect at the next resolve,
// and a resolve gives every class its nearest handler as registered then, not
// one an earlier resolve copied down to it.
TEST(MessageHandlerRegistryTest, HandlersGivenAfterAResolveTakeEffectAtTheNext)
{
    static std::vector<std::string> calls;
    struct Handlers
    {
        static void First(Object*, int32_t, const MessageData&) { calls.push_back("first"); }
        static void Second(Object*, int32_t, const MessageData&) { calls.push_back("second"); }
    };
    const TypeInfo& base = Zeroza::Component::GetTypeInfo();
    const TypeInfo& derived = ScriptLikeComponent::GetTypeInfo();
    const struct
    {
        const char* name;
        const MessageIdentifier* message;
        const TypeInfo* secondParameter;
        const char* beforeResolve;
        const char* afterResolve;
    } cases[] = {
        { "base handler replaced", &kRouteNoParameter, nullptr, "first", "second" },
        { "replaced with another parameter type", &kRouteIntMessage, &MessageParameterType::Float, "first", nullptr },
    };
    for (const auto& c : cases)
    {
        MessageHandlerRegistry registry;
        // Gives the derived class an entry of its own without a root to size the table.
        registry.RegisterMessageCallback(derived, kRouteScriptMessage, &Handlers::First, nullptr);
        registry.RegisterMessageCallback(base, *c.message, &Handlers::First, c.message->parameterType);
        registry.ResolveMessageCallbacks();
        registry.RegisterMessageCallback(base, *c.message, &Handlers::Second, c.secondParameter);
        // The class that registered and the one that inherits see the same handler.
        const auto delivered = [&] {
            calls.clear();
            for (const TypeInfo* type : { &base, &derived })
            {
                if (registry.Supports(type->runtimeTypeIndex, c.message->messageID))
                    HandleMessage(registry.GetClassEntry(type->runtimeTypeIndex), nullptr, c.message->messageID, MessageData{});
            }
            return calls;
        };
        EXPECT_EQ(delivered(), (std::vector<std::string>{ c.beforeResolve, c.beforeResolve })) << c.name;
        LogCapture log;
        registry.ResolveMessageCallbacks();
        const std::vector<std::string> expected = c.afterResolve != nullptr ? std::vector<std::string>{ c.afterResolve, c.afterResolve }
                                                                            : std::vector<std::string>{};
        EXPECT_EQ(delivered(), expected) << c.name;
    }
}
