declare const __TAVRIN_VERSION__: string
