print("hello")
print(1 + 2, "three")
