namespace zelto {
const char* sdkVersion()
{
    return "1.0";
}
} // namespace zelto
