// Sidebar regenerado por `zorv site sync|dev|build` (no editar).
import sidebar from './sidebar.generated.json'

// Generado por velmora-doc — edítalo libremente, no se regenera si existe.
// Sin `import ... from 'vitepress'` en tiempo de ejecución: así funciona también
// con VitePress compartido (`zorv site setup`) o global (`npm i -g vitepress`).
export default {
  title: {{ project_name | js_string }},
  description: 'Documentación generada con velmora-doc',
  lang: {{ language | js_string }},
  cleanUrls: true,
  // Los datos del sitio (el sidebar de cada sección incluido) van en un solo
  // archivo compartido, no repetidos en cada página.
  metaChunk: true,
  themeConfig: {
    sidebar,
    search: { provider: 'local' },
  },
} satisfies import('vitepress').UserConfig
