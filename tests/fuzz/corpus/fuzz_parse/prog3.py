async def main():
    async with x as y:
        await y
    async for z in y:
        yield z
