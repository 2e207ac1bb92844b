#pragma once

// One process-wide instance of T, created on first use and kept until the
// process ends. Creation is thread-safe (function-local static).
template <typename T>
class Singleton
{
public:
    static T &instance()
    {
        static T *object = new T();
        return *object;
    }

protected:
    Singleton() = default;
    ~Singleton() = default;

private:
    Singleton(const Singleton &) = delete;
    Singleton &operator=(const Singleton &) = delete;
};
