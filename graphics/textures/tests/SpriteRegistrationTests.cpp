// The sprite class is known to the type registry under the id data files use.

#include <gtest/gtest.h>

#include "graphics/textures/Sprite.h"
#include "objects/types/TypeRegistry.h"

TEST(SpriteRegistration, PersistentId213IsAConcreteNamedObjectMadeByItsFactory)
{
    const TypeInfo* type = FindTypeByPersistentTypeID(213);
    ASSERT_NE(type, nullptr);
    EXPECT_STREQ(type->className, "Sprite");
    EXPECT_EQ(type->base, &NamedObject::GetTypeInfo());
    EXPECT_FALSE(type->isAbstract);
    EXPECT_STREQ(type->module, "Core");
    ASSERT_NE(type->factory, nullptr);
    Object* made = type->factory(MemLabelId::Texture, 0);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(&made->GetRuntimeType(), &Sprite::GetTypeInfo());
    EXPECT_EQ(made->GetMemoryLabel(), MemLabelId::Texture);
    Object::DeleteUnregistered(made);
}
